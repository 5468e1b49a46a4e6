#pragma once
// One page exchange on a libcurl easy handle, with redirects followed hop by hop so
// that the proxy rule, the redirect limit and a HEAD that carries a body are ours to
// decide. Both retrieval operations are built on it.

#include <curl/curl.h>

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace vardelle::net {

class CurlEasy;

enum class Verb { get, post, head };

// A method number as the operations take it: 1 POST, 2 HEAD, anything else GET.
Verb verb_from_method(int method);
const char* verb_name(Verb verb);

enum class ProxyScope {
    all_schemes,  // every hop goes through the proxy
    http_only,    // only hops to http addresses do; https ones connect directly
};

enum class CertificateCheck { on, off };

enum class CookieStore {
    none,           // no cookie handling at all
    handle,         // the handle's own jar (it keeps what earlier calls left in it)
    process_shared  // the process-wide jar shared by every such call
};

// Prepares a fresh easy handle for one kind of cookie handling, once for its life:
// a handle never changes kind, so that no call can leave cookies to another kind.
void prepare_cookie_store(CURL* easy, CookieStore store);

struct TransferLimits {
    long connect_timeout_ms = 30'000;
    long idle_timeout_seconds = 60;  // no byte moving for this long ends the exchange
    std::size_t max_body_bytes = std::size_t{64} << 20;
    int max_redirects = 20;
};

struct TransferRequest {
    std::string url;  // absolute http or https address
    Verb verb = Verb::get;
    std::string_view body;         // sent when not empty, whatever the verb
    bool send_empty_body = false;  // POST with an empty body still says Content-Length: 0
    // Authorization and Cookie lines among them go only to hops at url's origin.
    curl_slist* header_lines = nullptr;
    curl_slist* proxy_header_lines = nullptr;  // for the proxy only (CONNECT included)
    std::string user_agent;                    // empty: no agent of ours
    std::string proxy;                         // "host:port"; empty: direct
    ProxyScope proxy_scope = ProxyScope::all_schemes;
    CertificateCheck certificate_check = CertificateCheck::on;
    bool follow_redirects = true;
    TransferLimits limits;
    std::stop_token cancel;  // a stop request aborts the exchange at once
};

enum class TransferOutcome {
    complete,            // the final response arrived whole
    body_limit_reached,  // the body hit max_body_bytes and the transfer was stopped
    broken_off,          // a response began but did not arrive whole
    no_response,         // nothing came back (refused, unreachable, time-out, TLS)
    too_many_redirects,
    cancelled,
};

enum class BrokenOffResponse { counts, fails };

// Whether an exchange that ended so leaves a response to hand back: a whole one, one
// stopped at the body limit and, when `broken_off` counts, one that broke off.
bool has_response(TransferOutcome outcome, BrokenOffResponse broken_off);

struct TransferResult {
    TransferOutcome outcome = TransferOutcome::no_response;
    CURLcode code = CURLE_OK;
    std::string reason;        // libcurl's words for a failure, for tests and logs
    std::string body;          // the final response's body
    std::string header_block;  // the final response's raw block: status line, lines, blank line
    long status = 0;           // the final response's status code, 0 without one
    int redirects_followed = 0;
};

// Runs the exchange on `easy`, setting every option it uses afresh; its connections,
// cookie jar (as prepared) and session caches stay with it for later calls.
TransferResult perform_transfer(CurlEasy* easy, const TransferRequest& request);

// The process-wide share behind CookieStore::process_shared (cookies, name lookups
// and TLS sessions).
CURLSH* process_cookie_share();

}  // namespace vardelle::net
