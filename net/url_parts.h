#pragma once
// Splitting a page address into what the connection needs: host, port and request
// target. Works on the text alone; nothing is escaped or decoded.

#include <string>
#include <string_view>

namespace vardelle::net {

enum class KeepPort { no, yes };

// The host in lower case; with KeepPort::yes a ":port" written after it stays on.
// An address without scheme counts as http.
std::string url_host(std::string_view url, KeepPort keep_port = KeepPort::no);

// The port written after the host, else 443 for https and 80 for everything else.
int url_port(std::string_view url);

// Everything from the first "/" after the host to the end (query and fragment as
// written, in the address's own letter case), or "/" when there is none.
std::string url_path(std::string_view url);

// True when the address starts with `scheme` and "://". Schemes are case-insensitive,
// so the scheme may be written in any letter case.
bool url_has_scheme(std::string_view url, std::string_view scheme);

// True when the address starts with "https://" in any letter case.
bool url_is_secure(std::string_view url);

// An absolute http or https address, its scheme in any letter case.
bool url_is_http_or_https(std::string_view url);

// The address that the connection is made to: scheme, host, port and request target
// taken apart and joined again, so that an address without scheme goes out as http.
std::string url_for_transfer(std::string_view url);

}  // namespace vardelle::net
