#pragma once
// Page retrieval with the system's default request headers, the process-wide cookie
// store and the per-scheme proxy rule; returns the response body as raw bytes.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vardelle::net {

// Every member's default means "omitted". Pointers are the caller's variables: in/out
// ones are read and replaced, out ones are only produced when non-null.
struct WebFetchOptions {
    int method = 0;  // 0 GET, 1 POST, 2 HEAD; anything else counts as 0
    std::string post_text{};
    std::optional<std::string> cookies{};     // given at all switches the shared store off
    std::string* returned_cookies = nullptr;  // out: name=value of each Set-Cookie, "; "-joined
    std::string* headers = nullptr;           // in/out: request block, CR LF between lines
    std::string* returned_headers = nullptr;  // out: final response's raw header block
    bool no_redirect = false;
    std::string* post_bytes = nullptr;  // in/out: preferred body; filled from post_text
    std::string proxy{};                // "host:port"; for a plain request it serves http only
    std::stop_token cancel{};           // a stop request aborts the transfer at once
};

// Synchronous. Returns the body bytes; empty when the exchange fails to start or nothing
// was received. An aborted transfer returns like a failed one.
std::string web_fetch(std::string_view url, const WebFetchOptions& options = {});

}  // namespace vardelle::net
