// web_fetch against real loopback servers: what goes out on the wire and what comes
// back, for every parameter.

#include "net/web_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "net/header_block.h"
#include "tests/net/net_test_servers.h"

namespace vardelle::net {
namespace {

using test::RecordedRequest;
using test::Reply;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Checks web_fetch against the shared loopback servers. On the way out it checks the request line,
// Host, User-Agent, the four default lines after the caller's block, a Cookie line last, verbs and
// bodies. On the way back it checks the body, the full response head and the response cookies. It
// also covers URL forms, the process-wide cookie store used only when no cookie text is given,
// redirects up to twenty hops, certificate checks, proxy scope, the 64 MiB body cap, cancellation
// and threads sharing the store. Tests use their own paths and clear recorded requests before
// counting them. kDeadline bounds every wait on an asynchronous fetch.
constexpr auto kDeadline = std::chrono::seconds(30);

// User-Agent and Host are left out because the tests check them on their own.
const std::vector<std::string> default_lines(const std::string& url) {
    return {"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
            "Content-Type: application/x-www-form-urlencoded"};
}

TEST(WebFetch, UrlAloneSendsGetWithTheFourDefaultLines) {
    auto& s = servers();
    s.http.route("/alone", Reply::with_status(200, "page body"));
    const std::string url = s.http.url("/alone");
    EXPECT_EQ(web_fetch(url), "page body");

    const RecordedRequest request = s.http.last_request();
    EXPECT_EQ(request.request_line, "GET /alone HTTP/1.1");
    // Host carries the loopback address with the server's port.
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(s.http.port()));
    EXPECT_EQ(request.header("User-Agent"), std::string(default_agent));
    EXPECT_EQ(request.header_count("User-Agent"), 1);
    // Once Host and User-Agent are dropped, exactly the four defaults remain, in this order.
    EXPECT_EQ(lines_without(request, {"Host", "User-Agent"}), default_lines(url));
    EXPECT_TRUE(request.body.empty());
}

struct UrlFormCase {
    const char* name;
    bool secure;
    std::string scheme;  // as written, before "127.0.0.1:<port>"
    std::string path;    // as written after the port
    std::string target;  // what the server must see
};

class WebFetchUrlForms : public testing::TestWithParam<UrlFormCase> {};

TEST_P(WebFetchUrlForms, ReachTheRightServerAndTarget) {
    const UrlFormCase& c = GetParam();
    auto& s = servers();
    test::LoopbackServer& server = c.secure ? s.https : s.http;
    // The route is the target without its query, so "/Path/Mixed?Q=1" routes on "/Path/Mixed".
    const std::string route = c.target.substr(0, c.target.find('?'));
    server.route(route, Reply::with_status(200, std::string("form ") + c.name));
    const std::string url = c.scheme + "127.0.0.1:" + std::to_string(server.port()) + c.path;

    EXPECT_EQ(web_fetch(url), std::string("form ") + c.name);
    const RecordedRequest request = server.last_request();
    EXPECT_EQ(request.request_line, "GET " + c.target + " HTTP/1.1");
    // Referer is the URL exactly as written, including a capital or missing scheme.
    EXPECT_EQ(request.header("Referer"), url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchUrlForms,
    testing::Values(UrlFormCase{"Plain", false, "http://", "/Path/Mixed?Q=1", "/Path/Mixed?Q=1"},
                    UrlFormCase{"CapitalScheme", false, "HTTP://", "/Upper", "/Upper"},
                    UrlFormCase{"NoScheme", false, "", "/noscheme", "/noscheme"},
                    UrlFormCase{"NoPath", false, "http://", "", "/"},
                    UrlFormCase{"CapitalSecureScheme", true, "HTTPS://", "/Secure/Case",
                                "/Secure/Case"},
                    UrlFormCase{"SecureNoPath", true, "https://", "", "/"}),
    [](const testing::TestParamInfo<UrlFormCase>& info) { return std::string(info.param.name); });

struct MethodCase {
    const char* name;
    int method;
    std::string post_text;
    std::optional<std::string> post_bytes;  // given at all or not
    std::string verb;                       // on the wire
    std::string body;                       // on the wire
    std::string result;
    // What the caller's post_bytes buffer must hold after the call, when the case checks it.
    std::optional<std::string> post_bytes_after;
};

class WebFetchMethods : public testing::TestWithParam<MethodCase> {};

TEST_P(WebFetchMethods, SendTheVerbAndBody) {
    const MethodCase& c = GetParam();
    auto& s = servers();
    const std::string path = std::string("/method/") + c.name;
    s.http.route(path, Reply::with_status(200, "answer"));
    std::string post_bytes = c.post_bytes.value_or("");
    WebFetchOptions options{.method = c.method, .post_text = c.post_text};
    // post_bytes is handed over only when the case gives it, so an absent buffer and an empty
    // buffer are different cases.
    if (c.post_bytes) options.post_bytes = &post_bytes;

    EXPECT_EQ(web_fetch(s.http.url(path), options), c.result);
    const RecordedRequest request = s.http.last_request();
    EXPECT_EQ(request.method(), c.verb);
    EXPECT_EQ(request.body, c.body);
    // Content-Length appears on every POST, as "0" for an empty one, and with any non-empty body.
    // A GET or HEAD without a body has none.
    if (c.verb == "POST" || !c.body.empty()) {
        EXPECT_EQ(request.header("Content-Length"), std::to_string(c.body.size()));
    } else {
        EXPECT_EQ(request.header("Content-Length"), std::nullopt);
    }
    // No Expect line is sent, even with the 5000-byte POST.
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    EXPECT_EQ(request.header_count("Content-Type"), 1);
    if (c.post_bytes_after) {
        EXPECT_EQ(post_bytes, *c.post_bytes_after);
    }
}

// GET sends no body even when post_text is given, while HEAD sends one. With an empty post_bytes
// buffer, POST copies post_text into it. Non-empty post_bytes wins over post_text and is left as
// it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchMethods,
    testing::Values(
        MethodCase{"GetIgnoresBody", 0, "x=1", std::nullopt, "GET", "", "answer", std::nullopt},
        MethodCase{"UnknownMethodIsGet", 7, "", std::nullopt, "GET", "", "answer", std::nullopt},
        MethodCase{"PostText", 1, "k=v", std::nullopt, "POST", "k=v", "answer", std::nullopt},
        MethodCase{"PostTextFillsEmptyPostBytes", 1, "k=v", "", "POST", "k=v", "answer", "k=v"},
        MethodCase{"PostBytesPreferred", 1, "ignored", std::string("\x00\x01z", 3), "POST",
                   std::string("\x00\x01z", 3), "answer", std::string("\x00\x01z", 3)},
        MethodCase{"PostEmpty", 1, "", std::nullopt, "POST", "", "answer", std::nullopt},
        MethodCase{"PostLargeBodyHasNoExpect", 1, std::string(5000, 'b'), std::nullopt, "POST",
                   std::string(5000, 'b'), "answer", std::nullopt},
        MethodCase{"Head", 2, "", std::nullopt, "HEAD", "", "", std::nullopt},
        MethodCase{"HeadWithBody", 2, "abc", std::nullopt, "HEAD", "abc", "", std::nullopt}),
    [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// The default lines a block without any of them gets, after the block's own lines; "{url}"
// stands for the page's address.
const std::string kDefaultLines =
    "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n"
    "Content-Type: application/x-www-form-urlencoded";

// `text` with each "{url}" replaced by `url`.
std::string with_url(std::string text, const std::string& url) {
    for (std::size_t at = text.find("{url}"); at != std::string::npos;
         at = text.find("{url}", at)) {
        text.replace(at, 5, url);
        // The search resumes after the inserted URL, so a URL that itself contains "{url}" is not
        // replaced again and the loop still ends.
        at += url.size();
    }
    return text;
}

struct BlockCase {
    const char* name;
    std::string block;
    std::string agent;     // the User-Agent that must arrive
    std::string expected;  // the block as the call leaves it
};

class WebFetchHeaderBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(WebFetchHeaderBlocks, AreCompletedAndSentInOrder) {
    const BlockCase& c = GetParam();
    auto& s = servers();
    const std::string path = std::string("/block/") + c.name;
    s.http.route(path, Reply::with_status(200, "ok"));
    const std::string url = s.http.url(path);
    std::string block = c.block;
    // The expected block is written with "{url}" and filled in here, because the URL holds the
    // server's port.
    const std::string expected = with_url(c.expected, url);

    // web_fetch completes the block in place: the caller's lines first, then each default the
    // block does not already have.
    web_fetch(url, {.headers = &block});
    EXPECT_EQ(block, expected);
    const RecordedRequest request = s.http.last_request();
    EXPECT_EQ(request.header("User-Agent"), c.agent);
    EXPECT_EQ(request.header_count("User-Agent"), 1);
    // The cookie store may add a line of its own, after the block.
    EXPECT_EQ(
        lines_without(request, {"Host", "User-Agent", "Cookie"}),
        lines_without(RecordedRequest{.header_lines = split_block(expected)}, {"User-Agent"}));
}

// The check for an existing line ignores letter case, so "accept:" suppresses the default Accept.
// A block with its own User-Agent, in any case and at any position, keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchHeaderBlocks,
    testing::Values(
        BlockCase{"LowerCaseAccept", "accept: text/html", std::string(default_agent),
                  "accept: text/html\r\n" + kDefaultLines},
        BlockCase{"OwnLinesFirst", "Accept: text/html\r\nX-Custom: 1", std::string(default_agent),
                  "Accept: text/html\r\nX-Custom: 1\r\nReferer: {url}\r\n"
                  "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"},
        // "Referer:" anywhere in the block counts as the block's own.
        BlockCase{"RefererInsideAnotherName", "X-Referer: a", std::string(default_agent),
                  "X-Referer: a\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                  "Content-Type: application/x-www-form-urlencoded"},
        BlockCase{"OwnAgent", "User-Agent: X", "X", "User-Agent: X\r\n" + kDefaultLines},
        BlockCase{"OwnAgentLowerCase", "user-agent: X", "X", "user-agent: X\r\n" + kDefaultLines},
        BlockCase{"OwnAgentAfterOtherLines", "Accept: */*\r\nuser-agent: Y", "Y",
                  "Accept: */*\r\nuser-agent: Y\r\nReferer: {url}\r\n"
                  "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(WebFetch, CookieTextBecomesACookieLine) {
    auto& s = servers();
    s.http.route("/cookie-in", Reply::with_status(200, "ok"));
    const std::string url = s.http.url("/cookie-in");
    struct Case {
        std::string cookies;
        std::optional<std::string> line;
        std::string block_end;  // what the block left to the caller ends with
    };
    for (const Case& c : {Case{"a=1", "a=1", "\r\nCookie: a=1"},
                          Case{"Cookie: a=1; b=2", "a=1; b=2", "\r\nCookie: a=1; b=2"},
                          Case{"", std::nullopt, ""}}) {
        std::string block;
        web_fetch(url, {.cookies = c.cookies, .headers = &block});
        const RecordedRequest request = s.http.last_request();
        EXPECT_EQ(request.header("Cookie"), c.line) << c.cookies;
        // The Cookie line is the last header, after the whole block. Without one, the last line is
        // the Content-Type default.
        EXPECT_EQ(
            request.header_lines.back(),
            c.line ? "Cookie: " + *c.line : "Content-Type: application/x-www-form-urlencoded");
        // The block left to the caller also gets the Cookie line, appended after the defaults.
        EXPECT_EQ(block, with_url(kDefaultLines, url) + c.block_end) << c.cookies;
    }
}

// The store is process-wide. It sends and records cookies only on calls that omit cookie text.
TEST(WebFetch, ProcessCookieStoreIsUsedOnlyWhenCookiesAreOmitted) {
    auto& s = servers();
    s.http.route("/store/set", Reply::with_status(200, "set", {"Set-Cookie: stored=yes; path=/"}));
    s.http.route("/store/set-while-off",
                 Reply::with_status(200, "set", {"Set-Cookie: ignored=1; path=/"}));
    s.http.route("/store/echo", Reply::with_status(200, "echo"));

    web_fetch(s.http.url("/store/set"));
    web_fetch(s.http.url("/store/echo"));
    EXPECT_EQ(s.http.last_request().header("Cookie"), "stored=yes");

    // Given at all, even empty, the store neither adds nor keeps cookies.
    web_fetch(s.http.url("/store/echo"), {.cookies = ""});
    EXPECT_EQ(s.http.last_request().header("Cookie"), std::nullopt);
    web_fetch(s.http.url("/store/echo"), {.cookies = "mine=1"});
    EXPECT_EQ(s.http.last_request().header("Cookie"), "mine=1");
    // A Set-Cookie answered on a call with empty cookie text is not recorded, so the next plain
    // call sends only stored=yes.
    web_fetch(s.http.url("/store/set-while-off"), {.cookies = ""});
    web_fetch(s.http.url("/store/echo"));
    EXPECT_EQ(s.http.last_request().header("Cookie"), "stored=yes");
}

TEST(WebFetch, ReturnsNormalisedHeadersAndResponseCookies) {
    auto& s = servers();
    s.http.route("/cookies-out", Reply::with_status(200, "body",
                                                    {"set-cookie: a=1; path=/", "Set-Cookie: b=2",
                                                     "SET-COOKIE: a=3; HttpOnly"}));
    std::string returned_headers = "junk";
    std::string returned_cookies = "junk";
    web_fetch(s.http.url("/cookies-out"), {.cookies = "",
                                           .returned_cookies = &returned_cookies,
                                           .returned_headers = &returned_headers});
    // Each Set-Cookie contributes its name=value in arrival order, with attributes dropped and the
    // repeated name "a" kept. Header names come back as Set-Cookie whatever their case, between
    // the status line and the closing blank line.
    EXPECT_EQ(returned_cookies, "a=1; b=2; a=3");
    EXPECT_EQ(returned_headers,
              "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n"
              "Set-Cookie: a=3; HttpOnly\r\nContent-Length: 4\r\n\r\n");

    s.http.route("/no-cookies", Reply::with_status(200, "plain"));
    web_fetch(s.http.url("/no-cookies"), {.returned_cookies = &returned_cookies});
    // A response without cookies clears what the previous call left in the string.
    EXPECT_EQ(returned_cookies, "");
}

TEST(WebFetch, ReturnedHeadersHoldABlockOfAnySize) {
    auto& s = servers();
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i)
        many.push_back("X-Line-" + std::to_string(i) + ": " + std::string(60, 'v'));
    s.http.route("/big-head", Reply::with_status(200, "ok", many));
    std::string returned_headers;
    EXPECT_EQ(web_fetch(s.http.url("/big-head"), {.returned_headers = &returned_headers}), "ok");
    // 200 lines of about 72 bytes each, roughly 14,000 bytes in all, come back whole.
    EXPECT_GT(returned_headers.size(), 5000u);
    EXPECT_THAT(returned_headers, HasSubstr("X-Line-199: " + std::string(60, 'v') + "\r\n"));
    EXPECT_THAT(returned_headers, testing::EndsWith("\r\n\r\n"));
}

TEST(WebFetch, FollowsRedirectsAndHandsBackTheFinalResponse) {
    auto& s = servers();
    s.http.route("/redir/start", Reply::redirect(302, "/redir/middle", {"Set-Cookie: hop=1"}));
    // The relative Location "final" resolves against /redir/middle to /redir/final.
    s.http.route("/redir/middle", Reply::redirect(301, "final"));
    s.http.route("/redir/final", Reply::with_status(200, "final page", {"Set-Cookie: end=2"}));
    s.http.clear_requests();
    std::string returned_headers;
    std::string returned_cookies;
    EXPECT_EQ(web_fetch(s.http.url("/redir/start"), {.returned_cookies = &returned_cookies,
                                                     .returned_headers = &returned_headers}),
              "final page");
    EXPECT_THAT(returned_headers, StartsWith("HTTP/1.1 200 OK\r\n"));
    // Headers and cookies come from the final response only: end=2, not hop=1.
    EXPECT_EQ(returned_cookies, "end=2");
    const auto requests = s.http.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].request_line, "GET /redir/middle HTTP/1.1");
    EXPECT_EQ(requests[2].request_line, "GET /redir/final HTTP/1.1");
    // The store keeps the cookie set on the way.
    EXPECT_THAT(requests[2].header("Cookie").value_or(""), HasSubstr("hop=1"));
}

TEST(WebFetch, NoRedirectHandsBackTheRedirectItself) {
    auto& s = servers();
    s.http.route("/redir/only", Reply::redirect(302, "/redir/final", {"Set-Cookie: r=1"}));
    s.http.clear_requests();
    std::string returned_headers;
    std::string returned_cookies;
    EXPECT_EQ(web_fetch(s.http.url("/redir/only"), {.cookies = "",
                                                    .returned_cookies = &returned_cookies,
                                                    .returned_headers = &returned_headers,
                                                    .no_redirect = true}),
              "redirecting");
    EXPECT_THAT(returned_headers, StartsWith("HTTP/1.1 302 Found\r\nLocation: /redir/final\r\n"));
    EXPECT_EQ(returned_cookies, "r=1");
    // Only the first request is made; the Location is not followed.
    EXPECT_EQ(s.http.requests().size(), 1u);
}

struct RedirectMethodCase {
    const char* name;
    int status;
    std::string verb_after;
    std::string body_after;
};

class WebFetchRedirectedPost : public testing::TestWithParam<RedirectMethodCase> {};

// A POST redirected by 302 or 303 goes on as a GET without a body. 307 and 308 repeat the POST
// with its body.
TEST_P(WebFetchRedirectedPost, ChangesOrKeepsTheMethod) {
    const RedirectMethodCase& c = GetParam();
    auto& s = servers();
    const std::string path = "/post-redirect/" + std::to_string(c.status);
    s.http.route(path, Reply::redirect(c.status, "/post-target"));
    s.http.route("/post-target", Reply::with_status(200, "target"));
    EXPECT_EQ(web_fetch(s.http.url(path), {.method = 1, .post_text = "k=v"}), "target");
    const RecordedRequest request = s.http.last_request();
    EXPECT_EQ(request.method(), c.verb_after);
    EXPECT_EQ(request.body, c.body_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebFetchRedirectedPost,
                         testing::Values(RedirectMethodCase{"Found", 302, "GET", ""},
                                         RedirectMethodCase{"SeeOther", 303, "GET", ""},
                                         RedirectMethodCase{"Temporary", 307, "POST", "k=v"},
                                         RedirectMethodCase{"Permanent", 308, "POST", "k=v"}),
                         [](const testing::TestParamInfo<RedirectMethodCase>& info) {
                             return std::string(info.param.name);
                         });

// "/chain?n=3" redirects to "/chain?n=2" and so on down to a page at n=0.
void add_chain_route(test::LoopbackServer& server) {
    server.route("/chain", [](const RecordedRequest& request) {
        const std::string target = request.target();
        // The remaining count is read after "n=" and drops by one with each redirect.
        const int n = std::stoi(target.substr(target.find("n=") + 2));
        if (n == 0) return Reply::with_status(200, "end of chain");
        return Reply::redirect(302, "/chain?n=" + std::to_string(n - 1));
    });
}

TEST(WebFetch, FollowsTwentyRedirects) {
    auto& s = servers();
    add_chain_route(s.http);
    // n=20 takes twenty redirects, the most that are followed.
    EXPECT_EQ(web_fetch(s.http.url("/chain?n=20")), "end of chain");
}

TEST(WebFetch, StopsARedirectLoopAsAFailure) {
    auto& s = servers();
    s.http.route("/loop", Reply::redirect(302, "/loop"));
    s.http.clear_requests();
    std::string returned_headers = "junk";
    EXPECT_EQ(web_fetch(s.http.url("/loop"), {.returned_headers = &returned_headers}), "");
    EXPECT_EQ(returned_headers, "");
    // 21 requests arrive: the first plus twenty followed redirects. The next redirect is refused,
    // so the call fails with an empty result and cleared headers.
    EXPECT_EQ(s.http.requests().size(), 21u);
}

struct CertificateCase {
    const char* name;
    test::LoopbackServer NetTestServers::*server;
    bool fetched;
};

class WebFetchCertificates : public testing::TestWithParam<CertificateCase> {};

// web_fetch verifies certificates. A wrong name or an expired certificate gives an empty body and
// empty returned headers.
TEST_P(WebFetchCertificates, AreChecked) {
    const CertificateCase& c = GetParam();
    test::LoopbackServer& server = servers().*(c.server);
    server.route("/tls", Reply::with_status(200, "secret"));
    std::string returned_headers = "junk";
    const std::string body = web_fetch(server.url("/tls"), {.returned_headers = &returned_headers});
    EXPECT_EQ(body, c.fetched ? "secret" : "");
    EXPECT_EQ(returned_headers.empty(), !c.fetched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchCertificates,
    testing::Values(CertificateCase{"Trusted", &NetTestServers::https, true},
                    CertificateCase{"OtherName", &NetTestServers::https_other_name, false},
                    CertificateCase{"Expired", &NetTestServers::https_expired, false}),
    [](const testing::TestParamInfo<CertificateCase>& info) {
        return std::string(info.param.name);
    });

TEST(WebFetch, PlainRequestGoesThroughTheProxyInAbsoluteForm) {
    auto& s = servers();
    s.http.route("/via-proxy", Reply::with_status(200, "proxied"));
    s.proxy.clear_requests();
    const std::string url = s.http.url("/via-proxy?x=1");
    EXPECT_EQ(web_fetch(url, {.proxy = s.proxy.address()}), "proxied");
    const auto requests = s.proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The proxy gets the absolute URL, query included, in its request line, and no
    // Proxy-Authorization, since none was set.
    EXPECT_EQ(requests[0].request_line, "GET " + url + " HTTP/1.1");
    EXPECT_EQ(requests[0].header("Referer"), url);
    EXPECT_EQ(requests[0].header("Proxy-Authorization"), std::nullopt);
}

TEST(WebFetch, SecureRequestTunnelsThroughTheProxy) {
    auto& s = servers();
    // A proxy of its own: no tunnel left open by another test can be reused.
    test::LoopbackProxy proxy;
    s.https.route("/via-tunnel", Reply::with_status(200, "tunnelled"));
    EXPECT_EQ(web_fetch(s.https.url("/via-tunnel"), {.proxy = proxy.address()}), "tunnelled");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string authority = "127.0.0.1:" + std::to_string(s.https.port());
    // The proxy sees only the CONNECT to the origin's authority. The GET travels inside the tunnel
    // in origin form.
    EXPECT_EQ(requests[0].request_line, "CONNECT " + authority + " HTTP/1.1");
    EXPECT_EQ(s.https.last_request().request_line, "GET /via-tunnel HTTP/1.1");
}

TEST(WebFetch, ProxyOfAPlainRequestServesHttpOnly) {
    auto& s = servers();
    // A proxy of its own: no tunnel left open by another test can be reused.
    test::LoopbackProxy proxy;
    s.https.route("/after-upgrade", Reply::with_status(200, "upgraded"));
    // The plain start redirects to the https server.
    s.http.route("/upgrade", Reply::redirect(302, s.https.url("/after-upgrade")));
    s.https.clear_requests();
    EXPECT_EQ(web_fetch(s.http.url("/upgrade"), {.proxy = proxy.address()}), "upgraded");
    const auto through_proxy = proxy.requests();
    ASSERT_EQ(through_proxy.size(), 1u);
    EXPECT_EQ(through_proxy[0].method(), "GET");
    // A proxy given for a plain request serves only http. It sees the first GET alone, and the
    // https hop goes straight to its server.
    EXPECT_EQ(s.https.requests().size(), 1u);
}

TEST(WebFetch, ProxyOfASecureRequestServesEveryScheme) {
    auto& s = servers();
    // A proxy of its own: no tunnel left open by another test can be reused.
    test::LoopbackProxy proxy;
    s.http.route("/after-downgrade", Reply::with_status(200, "downgraded"));
    s.https.route("/downgrade", Reply::redirect(302, s.http.url("/after-downgrade")));
    EXPECT_EQ(web_fetch(s.https.url("/downgrade"), {.proxy = proxy.address()}), "downgraded");
    const auto through_proxy = proxy.requests();
    // A proxy given for an https request serves both schemes: first a CONNECT, then the http hop
    // in absolute form.
    ASSERT_EQ(through_proxy.size(), 2u);
    EXPECT_EQ(through_proxy[0].method(), "CONNECT");
    EXPECT_EQ(through_proxy[1].request_line, "GET " + s.http.url("/after-downgrade") + " HTTP/1.1");
}

struct ResponseCase {
    const char* name;
    Reply reply;
    std::string body;
    std::string status_line;
};

class WebFetchResponses : public testing::TestWithParam<ResponseCase> {};

TEST_P(WebFetchResponses, ComeBackAsSent) {
    const ResponseCase& c = GetParam();
    auto& s = servers();
    const std::string path = std::string("/response/") + c.name;
    s.http.route(path, c.reply);
    std::string returned_headers;
    EXPECT_EQ(web_fetch(s.http.url(path), {.returned_headers = &returned_headers}), c.body);
    EXPECT_THAT(returned_headers, StartsWith(c.status_line));
}

// Error statuses still return their bodies, and zero bytes survive. A broken-off answer returns
// what came, under its 200 head, unlike web_fetch_object. The response replayed from a file
// returns its body bytes exactly as the literal gives them.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchResponses,
    testing::Values(ResponseCase{"NotFound", Reply::with_status(404, "missing page"),
                                 "missing page", "HTTP/1.1 404 Not Found\r\n"},
                    ResponseCase{"ServerError", Reply::with_status(500, "it broke"), "it broke",
                                 "HTTP/1.1 500 Internal Server Error\r\n"},
                    ResponseCase{"ZeroByte", Reply::with_status(200, std::string("a\0b\0", 4)),
                                 std::string("a\0b\0", 4), "HTTP/1.1 200 OK\r\n"},
                    ResponseCase{"BrokenOff", Reply::broken_off(1000, "first part"), "first part",
                                 "HTTP/1.1 200 OK\r\n"},
                    ResponseCase{"FromFile",
                                 Reply::from_file(VARDELLE_TEST_DATA_DIR "/gbk_page.http"),
                                 "<html>\xC4\xE3\xBA\xC3</html>\n", "HTTP/1.1 200 OK\r\n"}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

TEST(WebFetch, UnreachableServerGivesEmptyResults) {
    auto& s = servers();
    std::string block;
    std::string returned_headers = "junk";
    std::string returned_cookies = "junk";
    const std::string url = s.closed_port.url("/nothing");
    EXPECT_EQ(web_fetch(url, {.returned_cookies = &returned_cookies,
                              .headers = &block,
                              .returned_headers = &returned_headers}),
              "");
    EXPECT_EQ(returned_headers, "");
    EXPECT_EQ(returned_cookies, "");
    // A failed call still leaves the completed block and clears the returned strings.
    EXPECT_EQ(block, with_url(kDefaultLines, url));
}

TEST(WebFetch, BodyStopsAtSixtyFourMebibytes) {
    auto& s = servers();
    // 64 << 20 is 67,108,864 bytes. 4096 bytes beyond that are served, and the body stops exactly
    // at the cap.
    constexpr std::size_t kLimit = std::size_t{64} << 20;
    s.http.route("/huge", Reply::with_status(200, std::string(kLimit + 4096, 'h')));
    const std::string body = web_fetch(s.http.url("/huge"));
    EXPECT_EQ(body.size(), kLimit);
    EXPECT_EQ(body.find_first_not_of('h'), std::string::npos);
}

TEST(WebFetch, CancelFlagAbortsATransferInFlight) {
    auto& s = servers();
    s.http.route("/silent", Reply::never_answer());
    s.http.clear_requests();
    std::stop_source cancel;
    std::string returned_headers = "junk";
    auto fetch = std::async(std::launch::async, [&] {
        return web_fetch(s.http.url("/silent"),
                         {.returned_headers = &returned_headers, .cancel = cancel.get_token()});
    });
    // Waiting for the request first makes sure the stop arrives during the transfer rather than
    // before it.
    ASSERT_TRUE(s.http.wait_for_requests(1));
    cancel.request_stop();
    ASSERT_EQ(fetch.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(fetch.get(), "");
    EXPECT_EQ(returned_headers, "");
}

TEST(WebFetch, CancelledBeforeStartSendsNothing) {
    auto& s = servers();
    s.http.route("/never-asked", Reply::with_status(200, "x"));
    s.http.clear_requests();
    std::stop_source cancel;
    // A token stopped before the call means nothing is sent at all.
    cancel.request_stop();
    EXPECT_EQ(web_fetch(s.http.url("/never-asked"), {.cancel = cancel.get_token()}), "");
    EXPECT_TRUE(s.http.requests().empty());
}

// Four threads each set their own cookie, then make 25 echo calls and check that every answer is
// for their own target, so responses are never crossed. A final call from this thread must then
// carry all four cookies.
TEST(WebFetch, ThreadsShareTheCookieStore) {
    auto& s = servers();
    s.http.route("/thread/set", [](const RecordedRequest& request) {
        const std::string target = request.target();
        const std::string name = target.substr(target.find("name=") + 5);
        return Reply::with_status(200, name, {"Set-Cookie: " + name + "=1; path=/"});
    });
    s.http.route("/thread/echo", [](const RecordedRequest& request) {
        return Reply::with_status(200, request.target());
    });
    constexpr int kThreadCount = 4;
    constexpr int kRounds = 25;
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < kThreadCount; ++t) {
        workers.push_back(std::async(std::launch::async, [&s, t] {
            const std::string name = "thread" + std::to_string(t);
            bool all_right = web_fetch(s.http.url("/thread/set?name=" + name)) == name;
            for (int i = 0; i < kRounds; ++i) {
                const std::string target =
                    "/thread/echo?t=" + std::to_string(t) + "&i=" + std::to_string(i);
                // Once a check fails, the && skips the remaining fetches of that thread.
                all_right = all_right && web_fetch(s.http.url(target)) == target;
            }
            return all_right;
        }));
    }
    for (auto& worker : workers) EXPECT_TRUE(worker.get());
    web_fetch(s.http.url("/thread/echo"));
    const std::string cookies = s.http.last_request().header("Cookie").value_or("");
    for (int t = 0; t < kThreadCount; ++t) {
        EXPECT_THAT(cookies, HasSubstr("thread" + std::to_string(t) + "=1"));
    }
}

}  // namespace
}  // namespace vardelle::net
