#include "net/transfer.h"

#include <algorithm>
#include <optional>

#include "net/curl_easy.h"
#include "net/curl_list.h"
#include "net/curl_share.h"
#include "net/curl_url.h"
#include "net/header_block.h"
#include "net/trust_store.h"
#include "net/url_parts.h"
#include "text/gbk_text.h"

namespace vardelle::net {

Verb verb_from_method(int method) {
    switch (method) {
        case 1:
            return Verb::post;
        case 2:
            return Verb::head;
        default:
            return Verb::get;
    }
}

const char* verb_name(Verb verb) {
    switch (verb) {
        case Verb::post:
            return "POST";
        case Verb::head:
            return "HEAD";
        case Verb::get:
            break;
    }
    return "GET";
}

bool has_response(TransferOutcome outcome, BrokenOffResponse broken_off) {
    switch (outcome) {
        case TransferOutcome::complete:
        case TransferOutcome::body_limit_reached:
            return true;
        case TransferOutcome::broken_off:
            return broken_off == BrokenOffResponse::counts;
        case TransferOutcome::no_response:
        case TransferOutcome::too_many_redirects:
        case TransferOutcome::cancelled:
            break;
    }
    return false;
}

CURLSH* process_cookie_share() {
    // Never destroyed: each thread's handles use it until that thread ends, and a thread
    // outside our workers may still be running when static objects go at exit.
    static CurlShare* const share =
        new CurlShare({CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION});
    return share->get();
}

void prepare_cookie_store(CURL* easy, CookieStore store) {
    if (easy == nullptr || store == CookieStore::none) return;
    if (store == CookieStore::process_shared) {
        curl_easy_setopt(easy, CURLOPT_SHARE, process_cookie_share());
    }
    // An empty file name switches the cookie engine on without reading any file.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

namespace {

// Most of a body's buffer made ready before its bytes arrive: a chapter page, whole.
constexpr std::size_t kBodyReservedUpFront = std::size_t{256} << 10;

// What the callbacks of one hop collect.
struct HopState {
    CURL* easy = nullptr;
    std::string body;
    std::string header_block;
    std::size_t max_body_bytes = 0;
    bool body_limit_reached = false;
    bool stop_at_headers = false;
    bool stopped_at_headers = false;
};

long status_of_block(const std::string& block) {
    // "HTTP/1.1 200 OK": the three digits after the first space.
    const auto space = block.find(' ');
    if (space == std::string::npos || block.size() < space + 4) return 0;
    long status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (block[i] < '0' || block[i] > '9') return 0;
        status = status * 10 + (block[i] - '0');
    }
    return status;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<HopState*>(user);
    const size_t length = size * count;
    const size_t room = hop->max_body_bytes - hop->body.size();
    if (hop->body.empty()) {
        // The announced length sizes the buffer only up to a modest amount: beyond it the
        // buffer grows as bytes really arrive, so an answer that claims a long body and
        // sends little costs little, however many of them run at once.
        curl_off_t announced = -1;
        curl_easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0) {
            hop->body.reserve(std::min(
                {static_cast<size_t>(announced), hop->max_body_bytes, kBodyReservedUpFront}));
        }
    }
    if (length > room) {
        hop->body.append(data, room);
        hop->body_limit_reached = true;
        return 0;  // stops the transfer
    }
    hop->body.append(data, length);
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<HopState*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    // A new status line starts a new response (1xx, a proxy's answer, a redirect):
    // only the last one's block is handed back.
    if (line.starts_with("HTTP/")) hop->header_block.clear();
    hop->header_block.append(line);
    if (hop->stop_at_headers && (line == "\r\n" || line == "\n") &&
        status_of_block(hop->header_block) >= 200) {
        // The answer to a HEAD carries no body even when its Content-Length says
        // otherwise; libcurl only knows that when it sent the HEAD itself.
        hop->stopped_at_headers = true;
        return 0;
    }
    return length;
}

bool ends_with_blank_line(std::string_view block) {
    return block.ends_with("\r\n\r\n") || block.ends_with("\n\n");
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl's own authority file, for checked requests when none of ours is named.
const std::string& default_ca_file() {
    static const std::string path = [] {
        CurlEasy probe;
        char* found = nullptr;
        if (probe) curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &found);
        return std::string(found != nullptr ? found : "");
    }();
    return path;
}

// Whether a request line carries credentials or cookies ("Name: value", or "Name;" for
// an empty value).
bool carries_credentials(std::string_view line) {
    const std::string name =
        text::ascii_lower(text::text_trim(line.substr(0, line.find_first_of(":;"))));
    return name == "authorization" || name == "cookie";
}

// The caller's lines without those that carry credentials or cookies.
CurlList lines_without_credentials(const curl_slist* lines) {
    CurlList kept;
    for (const curl_slist* line = lines; line != nullptr; line = line->next) {
        if (!carries_credentials(line->data)) kept.append(line->data);
    }
    return kept;
}

// Every option is set on every hop (no curl_easy_reset), so nothing of an earlier
// call on the same handle carries over except connections, sessions and cookies.
void configure_hop(CURL* easy, const TransferRequest& request, const std::string& url,
                   curl_slist* header_lines, Verb verb, std::string_view body,
                   const std::string& ca_file, HopState& hop) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    // A transfer given up during a name lookup does not wait for the lookup to end.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);

    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.limits.connect_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.limits.idle_timeout_seconds);

    const bool check = request.certificate_check == CertificateCheck::on;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, check ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, check ? 2L : 0L);
    const std::string& authorities = ca_file.empty() ? default_ca_file() : ca_file;
    curl_easy_setopt(easy, CURLOPT_CAINFO, authorities.empty() ? nullptr : authorities.c_str());

    // An empty proxy and no-proxy list also keep the environment's proxy settings out.
    const bool through_proxy =
        !request.proxy.empty() &&
        (request.proxy_scope == ProxyScope::all_schemes || url_has_scheme(url, "http"));
    curl_easy_setopt(easy, CURLOPT_PROXY, through_proxy ? request.proxy.c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, request.proxy_header_lines);

    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_lines);
    curl_easy_setopt(easy, CURLOPT_USERAGENT,
                     request.user_agent.empty() ? nullptr : request.user_agent.c_str());

    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    const bool has_body = !body.empty() || (verb == Verb::post && request.send_empty_body);
    if (has_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        if (verb != Verb::post) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb_name(verb));
        hop.stop_at_headers = verb == Verb::head;
    } else if (verb == Verb::head) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (verb == Verb::post) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
}

bool cancelled(const TransferRequest& request) { return request.cancel.stop_requested(); }

// Runs one hop as curl_easy_perform would, on the handle's own multi handle, but waits
// in a poll that a stop request wakes: an abort takes effect at once rather than at
// libcurl's next progress check, up to a second later.
CURLcode run_hop(CurlEasy& easy, const std::stop_token& stop) {
    CURLM* multi = easy.multi();
    if (curl_multi_add_handle(multi, easy.get()) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                code = message->data.result;
                done = true;
            }
        }
        if (done || stop.stop_requested()) break;
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, easy.get());
    return code;
}

TransferResult failed(TransferOutcome outcome, CURLcode code, std::string reason) {
    TransferResult result;
    result.outcome = outcome;
    result.code = code;
    result.reason = std::move(reason);
    return result;
}

// Where the exchange stands before one hop: the address, the request as it goes there,
// and how many redirects led to it.
struct HopPlan {
    std::string url;
    Verb verb = Verb::get;
    std::string_view body;
    int redirects_followed = 0;
};

// What one hop left behind: libcurl's code and words, the status and what the callbacks
// collected.
struct HopRun {
    CURLcode code = CURLE_OK;
    std::string error_text;
    long status = 0;
    HopState hop;
};

// Step one: runs the hop that `plan` describes with `header_lines`.
HopRun run_planned_hop(CurlEasy& handle, const TransferRequest& request, const HopPlan& plan,
                       curl_slist* header_lines, const std::string& ca_file) {
    CURL* const easy = handle.get();
    HopRun run;
    run.hop.easy = easy;
    run.hop.max_body_bytes = request.limits.max_body_bytes;
    configure_hop(easy, request, plan.url, header_lines, plan.verb, plan.body, ca_file, run.hop);
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    run.code = run_hop(handle, request.cancel);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    run.error_text = error_text;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &run.status);
    return run;
}

// Step two: what the way the hop ended means for the caller.
TransferResult classify_hop(HopRun run, const TransferRequest& request, int redirects_followed) {
    TransferResult result;
    result.code = run.code;
    result.status = run.status;
    result.redirects_followed = redirects_followed;
    if (run.code == CURLE_OK && !ends_with_blank_line(run.hop.header_block)) {
        // libcurl takes a header section that the server's close cut short for a
        // whole answer with an empty body; it is an answer that broke off.
        result.outcome = TransferOutcome::broken_off;
        result.reason = "the header section broke off";
    } else if (run.code == CURLE_OK ||
               (run.code == CURLE_WRITE_ERROR && run.hop.stopped_at_headers)) {
        result.outcome = TransferOutcome::complete;
    } else if (run.code == CURLE_WRITE_ERROR && run.hop.body_limit_reached) {
        result.outcome = TransferOutcome::body_limit_reached;
    } else if (cancelled(request)) {
        return failed(TransferOutcome::cancelled, run.code, "cancelled");
    } else {
        std::string reason =
            !run.error_text.empty() ? std::move(run.error_text) : curl_easy_strerror(run.code);
        if (run.status == 0) {
            return failed(TransferOutcome::no_response, run.code, std::move(reason));
        }
        result.outcome = TransferOutcome::broken_off;
        result.reason = std::move(reason);
    }
    result.body = std::move(run.hop.body);
    result.header_block = std::move(run.hop.header_block);
    return result;
}

// Step three, the redirect policy: the hop that `result` sends the exchange on to, or
// nothing when it is the exchange's answer.
std::optional<HopPlan> redirected_hop(const TransferResult& result, const TransferRequest& request,
                                      const HopPlan& plan) {
    if (result.outcome != TransferOutcome::complete || !request.follow_redirects ||
        !is_followed_redirect(result.status)) {
        return std::nullopt;
    }
    const std::string location = find_header(result.header_block, "Location").value_or("");
    if (location.empty()) return std::nullopt;
    std::optional<std::string> next_url = CurlUrl::resolve(plan.url, location);
    if (!next_url) return std::nullopt;
    HopPlan next{.url = std::move(*next_url),
                 .verb = plan.verb,
                 .body = plan.body,
                 .redirects_followed = plan.redirects_followed + 1};
    // As browsers do: 301, 302 and 303 go on without the body, as GET unless the
    // request was a HEAD; 307 and 308 repeat the request as it was.
    if (result.status == 301 || result.status == 302 || result.status == 303) {
        if (next.verb != Verb::head) next.verb = Verb::get;
        next.body = {};
    }
    return next;
}

}  // namespace

TransferResult perform_transfer(CurlEasy* handle, const TransferRequest& request) {
    if (handle == nullptr || !*handle)
        return failed(TransferOutcome::no_response, CURLE_FAILED_INIT, "no handle");
    CURLM* const multi = handle->multi();
    // Wakes the hop's poll from the thread that asks for the stop.
    const std::stop_callback wake(request.cancel, [multi] { curl_multi_wakeup(multi); });
    const std::string ca_file = trusted_ca_file();
    HopPlan plan{
        .url = request.url, .verb = request.verb, .body = request.body, .redirects_followed = 0};
    // The caller's credentials and cookies are meant for the address it asked for: as
    // libcurl's own redirects do, a hop whose scheme, host or port differs from it goes
    // without them, and one that comes back to it carries them again. Both are made at
    // the first redirect, so a request that is not redirected pays nothing for them.
    std::optional<std::string> first_origin;
    CurlList lines_elsewhere;

    for (;;) {
        if (cancelled(request))
            return failed(TransferOutcome::cancelled, CURLE_ABORTED_BY_CALLBACK, "cancelled");
        const bool at_first_origin = plan.redirects_followed == 0 ||
                                     (first_origin && CurlUrl::origin(plan.url) == first_origin);
        TransferResult result = classify_hop(
            run_planned_hop(*handle, request, plan,
                            at_first_origin ? request.header_lines : lines_elsewhere.get(),
                            ca_file),
            request, plan.redirects_followed);
        std::optional<HopPlan> next = redirected_hop(result, request, plan);
        if (!next) return result;
        if (plan.redirects_followed == request.limits.max_redirects) {
            return failed(
                TransferOutcome::too_many_redirects, CURLE_TOO_MANY_REDIRECTS,
                "more than " + std::to_string(request.limits.max_redirects) + " redirects");
        }
        if (plan.redirects_followed == 0) {
            first_origin = CurlUrl::origin(request.url);
            lines_elsewhere = lines_without_credentials(request.header_lines);
        }
        plan = std::move(*next);
    }
}

}  // namespace vardelle::net
