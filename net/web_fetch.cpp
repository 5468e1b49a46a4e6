/*
 * Fetches a page synchronously on a handle kept per thread and per cookie mode. The caller's
 * header block gets the default headers and any cookie line, a body is chosen for every verb but
 * GET, and a TransferRequest with certificate checks on is performed. Response headers and cookies
 * are handed out only when some answer came, even one that broke off.
 */
#include "net/web_fetch.h"

#include "net/curl_easy.h"
#include "net/curl_list.h"
#include "net/header_block.h"
#include "net/request_header_lines.h"
#include "net/transfer.h"
#include "net/url_parts.h"

namespace vardelle::net {

namespace {

// Handles live per thread and per kind of cookie handling, so that consecutive calls
// to one server reuse their connection.
CurlEasy* thread_handle(CookieStore store) {
    struct PreparedHandle {
        CurlEasy easy;
        bool prepared = false;
    };
    thread_local PreparedHandle with_store;
    thread_local PreparedHandle without_cookies;
    PreparedHandle& handle = store == CookieStore::process_shared ? with_store : without_cookies;
    // Preparation is tried again on each call until a handle exists, since prepared stays false
    // when no CurlEasy could be made.
    if (!handle.prepared) {
        if (!handle.easy) handle.easy = CurlEasy();
        prepare_cookie_store(handle.easy.get(), store);
        handle.prepared = static_cast<bool>(handle.easy);
    }
    return &handle.easy;
}

}  // namespace

std::string web_fetch(std::string_view url, const WebFetchOptions& options) {
    // Cookies given by the caller go out in the header block, so the handle without a cookie store
    // is used for them.
    const CookieStore store = options.cookies ? CookieStore::none : CookieStore::process_shared;
    CurlEasy* easy = thread_handle(store);
    if (!*easy) return {};

    const Verb verb = verb_from_method(options.method);
    std::string block = options.headers != nullptr ? *options.headers : std::string();
    const std::string agent = choose_user_agent(block);
    append_default_headers(block, url, UserAgentLine::omit);
    if (options.cookies) append_cookie_line(block, *options.cookies);
    // The caller's block is replaced with the completed one, defaults and cookie line included.
    if (options.headers != nullptr) *options.headers = block;

    std::string_view body;
    if (verb != Verb::get) {
        if (options.post_bytes != nullptr) {
            // An empty post_bytes is filled from post_text and then sent, so the caller sees the
            // body that went out.
            if (options.post_bytes->empty()) *options.post_bytes = options.post_text;
            body = *options.post_bytes;
        } else {
            body = options.post_text;
        }
    }

    CurlList lines;
    append_request_header_lines(lines, block, HeaderLineForm::as_written);
    TransferRequest request;
    request.url = url_for_transfer(url);
    request.verb = verb;
    request.body = body;
    request.send_empty_body = true;
    request.header_lines = lines.get();
    request.user_agent = agent;
    request.proxy = options.proxy;
    // A proxy given for an https address serves every scheme; for any other address it serves http
    // only.
    request.proxy_scope = url_is_secure(url) ? ProxyScope::all_schemes : ProxyScope::http_only;
    request.certificate_check = CertificateCheck::on;
    request.follow_redirects = !options.no_redirect;
    request.cancel = options.cancel;

    TransferResult result = perform_transfer(easy, request);
    // A transfer that broke off still hands back the bytes received so far.
    const bool got_answer = has_response(result.outcome, BrokenOffResponse::counts);
    const std::string response_headers =
        got_answer ? normalise_set_cookie(result.header_block) : std::string();
    if (options.returned_headers != nullptr) *options.returned_headers = response_headers;
    if (options.returned_cookies != nullptr) {
        *options.returned_cookies = collect_response_cookies(response_headers);
    }
    return got_answer ? std::move(result.body) : std::string();
}

}  // namespace vardelle::net
