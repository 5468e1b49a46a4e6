#pragma once
// Page retrieval in the manner of an HTTP request object: per-request time-outs, proxy
// credentials, certificate errors ignored, the status code, and an optional reusable
// client handle that keeps its own connection and cookie state.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vardelle::net {

class RequestObject;

// Every member's default means "omitted". Pointers are the caller's variables.
struct WebFetchObjectOptions {
    int method = 0;  // 0 GET, 1 POST, 2 HEAD; anything else counts as 0
    std::string post_text{};
    std::string cookies{};  // sent unchanged as the Cookie header's value when not empty
    std::string* returned_cookies = nullptr;  // out
    std::string* headers = nullptr;           // in/out
    std::string* returned_headers = nullptr;  // out
    int* status = nullptr;                    // out: final status, 0 when there is none
    bool no_redirect = false;
    std::string post_bytes{};  // sent instead of post_text when not empty, whatever the verb
    std::string proxy{};       // "host:port"
    int timeout_seconds = 0;   // -1: none of ours; 1 or more: seconds; anything else 15 s
    std::string proxy_user{};
    std::string proxy_password{};
    std::optional<int> proxy_auth_mode{};     // not given counts as 1 (Basic)
    RequestObject* request_object = nullptr;  // not given: the call uses one of its own
    std::stop_token cancel{};                 // a stop request aborts the transfer at once
    // out: libcurl's words when no answer came (the host could not be reached, the
    // connection broke off), empty when one did.
    std::string* failure = nullptr;
};

// Synchronous. Returns the body bytes; empty when no request object can be had or
// nothing was received.
std::string web_fetch_object(std::string_view url, const WebFetchObjectOptions& options = {});

// The time-out that `timeout_seconds` stands for, in milliseconds, for each stage of
// the exchange: 1 or more as given (at most 2147483 s, so the product fits 32 bits),
// 0 for -1 (none of ours), 15000 for anything else.
long object_timeout_ms(int timeout_seconds);

}  // namespace vardelle::net
