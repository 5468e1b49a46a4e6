/*
 * Fetches a page through a RequestObject, either the caller's or one kept per thread with its
 * cookies cleared on each call. The options become a TransferRequest with time-outs, optional
 * Basic proxy credentials, a Cookie line ahead of the header block, and certificate checks off.
 * Only a complete answer counts: its header lines without the status line go out with its cookies
 * and status, and otherwise failure gets a reason.
 */
#include "net/web_fetch_object.h"

#include <algorithm>

#include "net/base64.h"
#include "net/curl_list.h"
#include "net/header_block.h"
#include "net/request_header_lines.h"
#include "net/request_object.h"
#include "net/transfer.h"
#include "net/url_parts.h"
#include "text/gbk_text.h"

namespace vardelle::net {

namespace {

// Stands in for an object created for the call: the handle stays with the thread so
// its connections can be reused, but its cookies are forgotten before every call.
RequestObject* thread_object() {
    thread_local RequestObject object;
    if (!object.valid()) object = RequestObject();
    if (!object.valid()) return nullptr;
    object.forget_cookies();
    return &object;
}

// The header lines without the status line, each followed by CR LF.
std::string header_lines_of(const std::string& block) {
    std::string lines;
    bool first = true;
    for (const std::string& line : text::text_split(block, "\r\n")) {
        // Only a first line starting "HTTP/" is dropped as the status line; empty lines are
        // dropped wherever they stand.
        const bool status_line = first && line.starts_with("HTTP/");
        first = false;
        if (status_line || line.empty()) continue;
        lines += line;
        lines += "\r\n";
    }
    return lines;
}

}  // namespace

long object_timeout_ms(int timeout_seconds) {
    if (timeout_seconds == -1) return 0;
    // 30 gives 30000, 5000000 is capped at 2147483 s, and 0 or -5 fall through to the 15000 below.
    if (timeout_seconds >= 1) return std::min(timeout_seconds, 2'147'483) * 1000L;
    return 15'000;
}

std::string web_fetch_object(std::string_view url, const WebFetchObjectOptions& options) {
    RequestObject* object = options.request_object;
    if (object == nullptr) {
        object = thread_object();
        if (object == nullptr) return {};
    }

    TransferRequest request;
    request.verb = verb_from_method(options.method);
    // With -1 the request keeps its default limits.
    if (options.timeout_seconds != -1) {
        const long ms = object_timeout_ms(options.timeout_seconds);
        request.limits.connect_timeout_ms = ms;
        // The idle limit is the same span in whole seconds, rounded up, so 15000 ms gives 15.
        request.limits.idle_timeout_seconds = (ms + 999) / 1000;
    }

    CurlList proxy_lines;
    if (!options.proxy.empty()) {
        request.proxy = options.proxy;
        request.proxy_scope = ProxyScope::all_schemes;
        // Credentials are sent only when a user name is given and the mode is absent or 1. They go
        // into proxy_header_lines, apart from the page's header lines.
        if (!options.proxy_user.empty() && options.proxy_auth_mode.value_or(1) == 1) {
            proxy_lines.append("Proxy-Authorization: Basic " +
                               base64_encode(options.proxy_user + ":" + options.proxy_password));
        }
    }

    std::string block = options.headers != nullptr ? *options.headers : std::string();
    append_default_headers(block, url, UserAgentLine::include);
    if (options.headers != nullptr) *options.headers = block;

    CurlList lines;
    if (!options.cookies.empty()) lines.append("Cookie: " + options.cookies);
    append_request_header_lines(lines, block, HeaderLineForm::name_and_value);
    request.url = std::string(url);
    // post_bytes wins whenever it is not empty, even for GET.
    request.body = options.post_bytes.empty() ? options.post_text : options.post_bytes;
    request.send_empty_body = true;
    request.header_lines = lines.get();
    request.proxy_header_lines = proxy_lines.get();
    request.certificate_check = CertificateCheck::off;
    request.follow_redirects = !options.no_redirect;
    request.cancel = options.cancel;

    TransferResult result;
    // An address that is not http or https is never transferred, and the default result is then
    // judged as it stands.
    if (url_is_http_or_https(url) && object->valid()) result = object->perform(request);
    // A response that broke off is a failed exchange here.
    const bool got_answer = has_response(result.outcome, BrokenOffResponse::fails);
    const std::string response_headers =
        got_answer ? normalise_set_cookie(header_lines_of(result.header_block)) : std::string();
    if (options.returned_headers != nullptr) *options.returned_headers = response_headers;
    if (options.returned_cookies != nullptr) {
        *options.returned_cookies = collect_response_cookies(response_headers);
    }
    if (options.status != nullptr)
        *options.status = got_answer ? static_cast<int>(result.status) : 0;
    // failure is empty when an answer came; otherwise it holds the transfer's reason, or "no
    // answer" when that reason is empty.
    if (options.failure != nullptr) {
        *options.failure = got_answer               ? std::string()
                           : !result.reason.empty() ? result.reason
                                                    : std::string("no answer");
    }
    return got_answer ? std::move(result.body) : std::string();
}

}  // namespace vardelle::net
