#include "scrape/site_addresses.h"

#include <optional>

#include "net/url_parts.h"
#include "text/gbk_text.h"

namespace vardelle::scrape {
namespace {

// Nothing in it that could make a request leave the site: no user part ("@"), no
// backslash (which some parsers take for a slash), no control characters.
bool has_only_safe_characters(std::string_view address) {
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '@' || c == '\\') return false;
    }
    return true;
}

// One leading "/" and no "//" anywhere: appended to the site's address, it stays there.
bool is_site_path(std::string_view path) {
    return path.starts_with('/') && path.find("//") == std::string_view::npos;
}

bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

struct FullAddress {
    std::string site_host;  // lower case, without port and a leading "www."
    std::string_view path;  // from the first "/", "?" or "#" after the host; may be empty
};

// An absolute http or https address taken apart; nothing for anything else.
std::optional<FullAddress> full_address(std::string_view address) {
    if (!net::url_is_http_or_https(address)) return std::nullopt;
    const std::string_view rest = address.substr(address.find("://") + 3);
    const std::size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view host = rest.substr(0, host_end);
    std::string_view port;
    if (host.starts_with('[')) {
        // An IPv6 address: hex digits, colons and dots between brackets.
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        for (const char c : host.substr(1, close - 1)) {
            if (!is_host_character(c) && c != ':') return std::nullopt;
        }
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon);
            host = host.substr(0, colon);
        }
        for (const char c : host) {
            if (!is_host_character(c)) return std::nullopt;
        }
    }
    if (host.empty()) return std::nullopt;
    if (!port.empty()) {
        port.remove_prefix(1);  // the ':'
        if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    std::string site_host = text::ascii_lower(host);
    if (site_host.starts_with("www.")) site_host.erase(0, 4);
    return FullAddress{std::move(site_host), rest.substr(host_end)};
}

}  // namespace

std::string site_page_address(std::string_view address, std::string_view site_base_url) {
    if (address.empty() || !has_only_safe_characters(address)) return {};
    std::string path;
    if (address.starts_with('/')) {
        path = address;
    } else {
        const std::optional<FullAddress> full = full_address(address);
        const std::optional<FullAddress> site = full_address(site_base_url);
        if (!full || !site || full->site_host != site->site_host) return {};
        if (!full->path.starts_with('/')) path = "/";
        path += full->path;
    }
    if (!is_site_path(path)) return {};
    std::string_view base = site_base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base) + path;
}

}  // namespace vardelle::scrape
