#include "net/url_parts.h"

#include <algorithm>
#include <climits>

#include "text/gbk_text.h"

namespace vardelle::net {

using text::LetterCase;

std::string url_host(std::string_view url, KeepPort keep_port) {
    std::string lowered = text::ascii_lower(url);
    if (lowered.empty() || lowered.back() != '/') lowered += '/';
    std::string_view marker = "https://";
    if (!url_has_scheme(lowered, "https")) {
        marker = "http://";
        if (!text::text_contains(lowered, marker)) lowered.insert(0, marker);
    }
    // Inlined text_between: what follows the first scheme marker up to the next "/".
    const int marker_at = text::text_find(lowered, marker);
    const int start = marker_at + static_cast<int>(marker.size());
    const int end = text::text_find(lowered, "/", start);
    if (marker_at < 0 || end < 0) return {};
    // The -1 here and at the colon below turns text_find's positions into substr offsets.
    std::string host = lowered.substr(start - 1, end - start);
    if (keep_port == KeepPort::yes) return host;
    const int colon = text::text_find(host, ":");
    return colon < 0 ? host : host.substr(0, colon - 1);
}

int url_port(std::string_view url) {
    const std::string host = url_host(url, KeepPort::yes);
    const auto colon = host.rfind(':');
    if (colon == std::string::npos) {
        return url_is_secure(url) ? 443 : 80;
    }
    // Leading decimal digits only; none give 0.
    long long port = 0;
    // Digits stop at the first non-digit: ":8080x" gives 8080, a bare ":" gives 0, and anything
    // past INT_MAX gives INT_MAX.
    for (std::size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
        port = port * 10 + (host[i] - '0');
        if (port > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(port);
}

std::string url_path(std::string_view url) {
    const std::string host = url_host(url, KeepPort::no);
    // The host is looked for after the scheme marker, so that a host such as "h" or
    // "tp" is not found inside "http://" itself.
    int search_from = 1;
    const int scheme_end = text::text_find(text::text_left(url, 8), "://");
    if (scheme_end > 0) search_from = scheme_end + 3;
    // Case is ignored because the host came back lowered while url keeps its own letter case.
    const int host_at = text::text_find(url, host, search_from, LetterCase::ignore_ascii);
    const int slash =
        text::text_find(url, "/", host_at < 0 ? search_from : host_at, LetterCase::ignore_ascii);
    if (slash < 0) return "/";
    return std::string(url.substr(slash - 1));
}

bool url_has_scheme(std::string_view url, std::string_view scheme) {
    constexpr auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    return url.size() >= scheme.size() + 3 && url.substr(scheme.size(), 3) == "://" &&
           std::ranges::equal(url.substr(0, scheme.size()), scheme, {}, lower, lower);
}

bool url_is_secure(std::string_view url) { return url_has_scheme(url, "https"); }

bool url_is_http_or_https(std::string_view url) {
    return url_has_scheme(url, "http") || url_has_scheme(url, "https");
}

std::string url_for_transfer(std::string_view url) {
    const bool secure = url_is_secure(url);
    std::string joined = secure ? "https://" : "http://";
    joined += url_host(url, KeepPort::no);
    joined += ':';
    joined += std::to_string(url_port(url));
    joined += url_path(url);
    return joined;
}

}  // namespace vardelle::net
