// web_fetch_object against real loopback servers.

#include "net/web_fetch_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>

#include "net/base64.h"
#include "net/header_block.h"
#include "net/request_object.h"
#include "net/web_fetch.h"
#include "tests/net/net_test_servers.h"
#include "tests/support/unaccepting_port.h"

namespace vardelle::net {
namespace {

using test::RecordedRequest;
using test::Reply;
using testing::HasSubstr;

// Exercises web_fetch_object against the shared loopback servers. It checks what goes out: five
// default lines including User-Agent, cookie text ahead of the caller's block, caller lines
// trimmed, and bodies sent with any verb. It also checks what comes back: the body, the status,
// header lines without a status line, and cookies. Unlike web_fetch, the object does not verify
// certificates, sends a body even with GET, and fails with empty results on a broken-off answer or
// an address without a scheme. Proxy credentials follow proxy_auth_mode, and a RequestObject
// carries cookies and a connection across calls. kDeadline caps each wait on an asynchronous
// fetch.
constexpr auto kDeadline = std::chrono::seconds(30);

// The five default lines in the order they arrive, after any Cookie line and the caller's own
// lines. Host is not among them, and the tests drop it before comparing.
std::vector<std::string> object_default_lines(const std::string& url) {
    return {"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
            "User-Agent: " + std::string(default_agent),
            "Content-Type: application/x-www-form-urlencoded"};
}

TEST(WebFetchObject, UrlAloneSetsTheFiveDefaultHeadersInOrder) {
    auto& s = servers();
    s.http.route("/object/alone", Reply::with_status(200, "object body", {"X-Answer: 42"}));
    const std::string url = s.http.url("/object/alone");
    int status = -1;
    std::string returned_headers;
    EXPECT_EQ(web_fetch_object(url, {.returned_headers = &returned_headers, .status = &status}),
              "object body");
    EXPECT_EQ(status, 200);
    // Only the header lines come back, with no status line and no closing blank line.
    // Content-Length is 11, the size of "object body".
    EXPECT_EQ(returned_headers, "X-Answer: 42\r\nContent-Length: 11\r\n");

    const RecordedRequest request = s.http.last_request();
    EXPECT_EQ(request.request_line, "GET /object/alone HTTP/1.1");
    // Once Host is dropped, exactly the five defaults remain, in order, so nothing else was added.
    EXPECT_EQ(lines_without(request, {"Host"}), object_default_lines(url));
    EXPECT_TRUE(request.body.empty());
}

TEST(WebFetchObject, CookieHeaderComesBeforeTheBlock) {
    auto& s = servers();
    s.http.route("/object/cookie", Reply::with_status(200, "ok"));
    const std::string url = s.http.url("/object/cookie");
    web_fetch_object(url, {.cookies = "a=1; b=2"});
    const RecordedRequest request = s.http.last_request();
    // The cookie text goes out as a Cookie line ahead of every other line except Host.
    std::vector<std::string> expected{"Cookie: a=1; b=2"};
    for (const std::string& line : object_default_lines(url)) expected.push_back(line);
    EXPECT_EQ(lines_without(request, {"Host"}), expected);
}

struct ObjectBlockCase {
    const char* name;
    std::string block;
    std::vector<std::string> own_lines;  // what must arrive before the default lines
};

class WebFetchObjectHeaderBlocks : public testing::TestWithParam<ObjectBlockCase> {};

TEST_P(WebFetchObjectHeaderBlocks, SetOneHeaderPerNamedLine) {
    const ObjectBlockCase& c = GetParam();
    auto& s = servers();
    const std::string path = std::string("/object/block/") + c.name;
    s.http.route(path, Reply::with_status(200, "ok"));
    const std::string url = s.http.url(path);
    // The call rewrites the caller's block. Afterwards it must equal the original followed by what
    // append_default_headers adds for this URL with the User-Agent line.
    std::string block = c.block;
    std::string expected_block = c.block;
    append_default_headers(expected_block, url, UserAgentLine::include);
    web_fetch_object(url, {.headers = &block});
    EXPECT_EQ(block, expected_block);

    const std::vector<std::string> arrived = lines_without(s.http.last_request(), {"Host"});
    // Only the leading lines that the caller wrote are compared here; the defaults after them are
    // not.
    ASSERT_GE(arrived.size(), c.own_lines.size());
    EXPECT_EQ(std::vector<std::string>(arrived.begin(), arrived.begin() + c.own_lines.size()),
              c.own_lines);
    // Even a block with its own User-Agent yields a single User-Agent line.
    EXPECT_EQ(s.http.last_request().header_count("User-Agent"), 1);
}

// A blank line or a line without a colon sends nothing. Values lose surrounding spaces, so
// "X-Three:  3 " arrives as "X-Three: 3". An empty value is still sent. With its own User-Agent,
// Accept is the next line.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchObjectHeaderBlocks,
    testing::Values(
        ObjectBlockCase{"EmptyLineBetween", "X-One: 1\r\n\r\nX-Two: 2", {"X-One: 1", "X-Two: 2"}},
        ObjectBlockCase{
            "LineWithoutColonSetsNothing", "NoColonHere\r\nX-Three:  3 ", {"X-Three: 3"}},
        ObjectBlockCase{"OneLine", "X-Single: s", {"X-Single: s"}},
        ObjectBlockCase{"OwnAgent", "User-Agent: Mine", {"User-Agent: Mine", "Accept: */*"}},
        ObjectBlockCase{"EmptyValue", "X-Empty:", {"X-Empty:"}}),
    [](const testing::TestParamInfo<ObjectBlockCase>& info) {
        return std::string(info.param.name);
    });

struct ObjectBodyCase {
    const char* name;
    // 0 is GET, 1 is POST and 2 is HEAD. Any other number falls back to GET, as the -3 case shows.
    int method;
    std::string post_text;
    std::string post_bytes;
    std::string verb;
    std::string body;
    std::string result;
};

class WebFetchObjectBodies : public testing::TestWithParam<ObjectBodyCase> {};

// Whatever the verb, post_bytes is the body when it is non-empty, and post_text otherwise. No
// Expect line is sent.
TEST_P(WebFetchObjectBodies, AreSentWhateverTheVerb) {
    const ObjectBodyCase& c = GetParam();
    auto& s = servers();
    const std::string path = std::string("/object/body/") + c.name;
    s.http.route(path, Reply::with_status(200, "answer"));
    int status = 0;
    EXPECT_EQ(web_fetch_object(s.http.url(path), {.method = c.method,
                                                  .post_text = c.post_text,
                                                  .status = &status,
                                                  .post_bytes = c.post_bytes}),
              c.result);
    EXPECT_EQ(status, 200);
    const RecordedRequest request = s.http.last_request();
    EXPECT_EQ(request.method(), c.verb);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Expect"), std::nullopt);
}

// std::string("b\0y", 3) keeps the zero byte, three bytes in all. HEAD answers give an empty
// result.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchObjectBodies,
    testing::Values(ObjectBodyCase{"GetWithBytes", 0, "", std::string("b\0y", 3), "GET",
                                   std::string("b\0y", 3), "answer"},
                    ObjectBodyCase{"GetWithText", 0, "t=1", "", "GET", "t=1", "answer"},
                    ObjectBodyCase{"PostBytesPreferred", 1, "text", "bytes", "POST", "bytes",
                                   "answer"},
                    ObjectBodyCase{"PostText", 1, "k=v", "", "POST", "k=v", "answer"},
                    ObjectBodyCase{"UnknownMethodIsGet", -3, "", "", "GET", "", "answer"},
                    ObjectBodyCase{"Head", 2, "", "", "HEAD", "", ""},
                    ObjectBodyCase{"HeadWithBody", 2, "hb", "", "HEAD", "hb", ""}),
    [](const testing::TestParamInfo<ObjectBodyCase>& info) {
        return std::string(info.param.name);
    });

TEST(WebFetchObject, RedirectsAreFollowedUnlessSwitchedOff) {
    auto& s = servers();
    s.http.route("/object/redirect",
                 Reply::redirect(301, "/object/target", {"Set-Cookie: moved=1"}));
    s.http.route("/object/target", Reply::with_status(200, "target page"));
    int status = 0;
    std::string returned_headers;
    std::string returned_cookies;
    // With redirects followed, the second request already carries the cookie that the 301 set.
    EXPECT_EQ(web_fetch_object(s.http.url("/object/redirect"), {.status = &status}), "target page");
    EXPECT_EQ(status, 200);
    // Within one call the object keeps the cookie set on the way.
    EXPECT_EQ(s.http.last_request().header("Cookie"), "moved=1");

    // With no_redirect the 301 itself comes back: its body, its status, the Location among the
    // header lines, and its own cookie.
    EXPECT_EQ(
        web_fetch_object(s.http.url("/object/redirect"), {.returned_cookies = &returned_cookies,
                                                          .returned_headers = &returned_headers,
                                                          .status = &status,
                                                          .no_redirect = true}),
        "redirecting");
    EXPECT_EQ(status, 301);
    EXPECT_THAT(returned_headers, HasSubstr("Location: /object/target\r\n"));
    EXPECT_EQ(returned_cookies, "moved=1");
}

TEST(WebFetchObject, RedirectLoopFails) {
    auto& s = servers();
    s.http.route("/object/loop", Reply::redirect(302, "/object/loop"));
    int status = -1;
    // A redirect loop is a failure: an empty body and status 0, not the last redirect's 302.
    EXPECT_EQ(web_fetch_object(s.http.url("/object/loop"), {.status = &status}), "");
    EXPECT_EQ(status, 0);
}

struct ObjectCertificateCase {
    const char* name;
    // Pointer to a NetTestServers member, so each case picks one of the shared servers.
    test::LoopbackServer NetTestServers::*server;
};

class WebFetchObjectCertificates : public testing::TestWithParam<ObjectCertificateCase> {};

// All three servers answer, with trusted, wrong-name and expired certificates alike. This is the
// opposite of web_fetch's certificate check.
TEST_P(WebFetchObjectCertificates, AreNotChecked) {
    test::LoopbackServer& server = servers().*(GetParam().server);
    server.route("/object/tls", Reply::with_status(200, "fetched anyway"));
    int status = 0;
    EXPECT_EQ(web_fetch_object(server.url("/object/tls"), {.status = &status}), "fetched anyway");
    EXPECT_EQ(status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchObjectCertificates,
    testing::Values(ObjectCertificateCase{"Trusted", &NetTestServers::https},
                    ObjectCertificateCase{"OtherName", &NetTestServers::https_other_name},
                    ObjectCertificateCase{"Expired", &NetTestServers::https_expired}),
    [](const testing::TestParamInfo<ObjectCertificateCase>& info) {
        return std::string(info.param.name);
    });

struct ProxyAuthCase {
    const char* name;
    bool with_proxy;
    std::optional<int> mode;
    bool credentials_sent;
};

class WebFetchObjectProxyCredentials : public testing::TestWithParam<ProxyAuthCase> {};

TEST_P(WebFetchObjectProxyCredentials, FollowTheModeRule) {
    const ProxyAuthCase& c = GetParam();
    auto& s = servers();
    s.http.route("/object/proxied", Reply::with_status(200, "through"));
    s.proxy.clear_requests();
    WebFetchObjectOptions options{
        .proxy_user = "u", .proxy_password = "p:w", .proxy_auth_mode = c.mode};
    if (c.with_proxy) options.proxy = s.proxy.address();
    const std::string url = s.http.url("/object/proxied");
    EXPECT_EQ(web_fetch_object(url, options), "through");

    if (c.with_proxy) {
        const auto requests = s.proxy.requests();
        ASSERT_EQ(requests.size(), 1u);
        // A plain request through the proxy carries the absolute URL in its request line.
        EXPECT_EQ(requests[0].request_line, "GET " + url + " HTTP/1.1");
        // Credentials are sent when no mode is given or the mode is 1; modes 0 and 2 send none.
        EXPECT_EQ(requests[0].header("Proxy-Authorization"),
                  c.credentials_sent ? std::optional<std::string>("Basic dTpwOnc=") : std::nullopt);
    } else {
        EXPECT_TRUE(s.proxy.requests().empty());
    }
    // The origin never sees the proxy's credentials.
    EXPECT_EQ(s.http.last_request().header("Proxy-Authorization"), std::nullopt);
}

// UserWithoutProxy shows that credentials alone route nothing through the proxy.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchObjectProxyCredentials,
    testing::Values(ProxyAuthCase{"ModeNotGiven", true, std::nullopt, true},
                    ProxyAuthCase{"ModeOne", true, 1, true},
                    ProxyAuthCase{"ModeZero", true, 0, false},
                    ProxyAuthCase{"ModeTwo", true, 2, false},
                    ProxyAuthCase{"UserWithoutProxy", false, std::nullopt, false}),
    [](const testing::TestParamInfo<ProxyAuthCase>& info) { return std::string(info.param.name); });

// The https request reaches the proxy only as one CONNECT, which carries Proxy-Authorization; the
// tunnelled request does not. The expired server answers because certificates are not checked.
TEST(WebFetchObject, SecureRequestCarriesProxyCredentialsOnConnectOnly) {
    auto& s = servers();
    s.https_expired.route("/object/tunnel", Reply::with_status(200, "tunnelled"));
    s.proxy.clear_requests();
    EXPECT_EQ(web_fetch_object(
                  s.https_expired.url("/object/tunnel"),
                  {.proxy = s.proxy.address(), .proxy_user = "user", .proxy_password = "pw"}),
              "tunnelled");
    const auto requests = s.proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method(), "CONNECT");
    EXPECT_EQ(requests[0].header("Proxy-Authorization"), "Basic " + base64_encode("user:pw"));
    EXPECT_EQ(s.https_expired.last_request().header("Proxy-Authorization"), std::nullopt);
}

// The object and web_fetch, with its store switched off by empty cookie text, give the same "a=1;
// b=2" with attributes dropped. The returned header keeps the attribute and is spelled Set-Cookie
// although the server sent it in lower case.
TEST(WebFetchObject, ResponseCookiesMatchWebFetch) {
    auto& s = servers();
    s.http.route("/object/cookies",
                 Reply::with_status(200, "c", {"set-cookie: a=1; path=/", "Set-Cookie: b=2"}));
    std::string from_object;
    std::string from_fetch;
    std::string object_headers;
    web_fetch_object(s.http.url("/object/cookies"),
                     {.returned_cookies = &from_object, .returned_headers = &object_headers});
    web_fetch(s.http.url("/object/cookies"), {.cookies = "", .returned_cookies = &from_fetch});
    EXPECT_EQ(from_object, "a=1; b=2");
    EXPECT_EQ(from_object, from_fetch);
    EXPECT_THAT(object_headers, HasSubstr("Set-Cookie: a=1; path=/\r\n"));
}

TEST(WebFetchObject, ErrorStatusComesBackWithItsBody) {
    auto& s = servers();
    s.http.route("/object/missing", Reply::with_status(404, "nothing here"));
    int status = 0;
    EXPECT_EQ(web_fetch_object(s.http.url("/object/missing"), {.status = &status}), "nothing here");
    EXPECT_EQ(status, 404);
}

struct FailureCase {
    const char* name;
    std::function<std::string(NetTestServers&)> url;
    int timeout_seconds;
};

class WebFetchObjectFailures : public testing::TestWithParam<FailureCase> {};

// The outputs start as "junk" and -1 so the test can see them overwritten: an empty body, headers
// and cookies, status 0, and yet a block still completed with the defaults.
TEST_P(WebFetchObjectFailures, LeaveEmptyResultsAndACompletedBlock) {
    const FailureCase& c = GetParam();
    auto& s = servers();
    s.http.route("/object/silent", Reply::never_answer());
    s.http.route("/object/broken", Reply::broken_off(500, "part"));
    const std::string url = c.url(s);
    std::string block;
    std::string returned_headers = "junk";
    std::string returned_cookies = "junk";
    int status = -1;
    // Runs asynchronously so that a call that never returns is caught by kDeadline instead of
    // hanging the suite.
    auto fetch = std::async(std::launch::async, [&] {
        return web_fetch_object(url, {.returned_cookies = &returned_cookies,
                                      .headers = &block,
                                      .returned_headers = &returned_headers,
                                      .status = &status,
                                      .timeout_seconds = c.timeout_seconds});
    });
    ASSERT_EQ(fetch.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(fetch.get(), "");
    EXPECT_EQ(returned_headers, "");
    EXPECT_EQ(returned_cookies, "");
    EXPECT_EQ(status, 0);
    std::string expected;
    append_default_headers(expected, url, UserAgentLine::include);
    EXPECT_EQ(block, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebFetchObjectFailures,
    testing::Values(
        FailureCase{"Unreachable", [](NetTestServers& s) { return s.closed_port.url("/x"); }, 0},
        FailureCase{"TimeOut", [](NetTestServers& s) { return s.http.url("/object/silent"); }, 1},
        FailureCase{"ConnectTimeOut",
                    [](NetTestServers&) {
                        // Made only here: filling its queue takes a moment.
                        static const test::UnacceptingPort port;
                        // The function-local static is built on first use and reused afterwards.
                        return port.url("/x");
                    },
                    1},
        FailureCase{"BrokenOff", [](NetTestServers& s) { return s.http.url("/object/broken"); }, 0},
        FailureCase{
            "NotAbsolute",
            [](NetTestServers& s) { return "127.0.0.1:" + std::to_string(s.http.port()) + "/x"; },
            0}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// timeout_seconds -1 is the setting without a time limit, so only the stop token can end this
// call. Waiting for the request first makes sure the stop lands while the transfer is in flight.
TEST(WebFetchObject, WithoutTimeOutOnlyTheCancelFlagEndsASilentServer) {
    auto& s = servers();
    s.http.route("/object/silent-long", Reply::never_answer());
    s.http.clear_requests();
    std::stop_source cancel;
    int status = -1;
    auto fetch = std::async(std::launch::async, [&] {
        return web_fetch_object(
            s.http.url("/object/silent-long"),
            {.status = &status, .timeout_seconds = -1, .cancel = cancel.get_token()});
    });
    ASSERT_TRUE(s.http.wait_for_requests(1));
    cancel.request_stop();
    ASSERT_EQ(fetch.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(fetch.get(), "");
    EXPECT_EQ(status, 0);
}

// -1 gives 0, while 0 and other negatives give the 15000 ms default. Positive seconds are
// multiplied by 1000. 2147483 and INT_MAX both give 2147483000, which still fits a 32-bit long.
TEST(ObjectTimeout, MillisecondsFollowTheSecondsRule) {
    struct Case {
        int seconds;
        long milliseconds;
    };
    for (const Case& c : {Case{-1, 0}, Case{0, 15000}, Case{-5, 15000}, Case{1, 1000},
                          Case{30, 30000}, Case{2147483, 2147483000}, Case{INT_MAX, 2147483000}}) {
        EXPECT_EQ(object_timeout_ms(c.seconds), c.milliseconds) << c.seconds;
    }
}

// Both calls share one RequestObject. The cookie set by /set goes to /echo, and both requests
// travel on a single accepted connection.
TEST(RequestObject, KeepsCookiesAndConnectionAcrossCalls) {
    // A server of its own, so that the count of connections is this test's alone.
    test::LoopbackServer server;
    server.route("/set", Reply::with_status(200, "set", {"Set-Cookie: kept=1; path=/"}));
    server.route("/echo", Reply::with_status(200, "echo"));
    RequestObject object;
    ASSERT_TRUE(object.valid());
    web_fetch_object(server.url("/set"), {.request_object = &object});
    web_fetch_object(server.url("/echo"), {.request_object = &object});
    EXPECT_EQ(server.last_request().header("Cookie"), "kept=1");
    EXPECT_EQ(server.connections_accepted(), 1);
}

// Without a RequestObject, each call starts with no cookies, unlike web_fetch's process-wide
// store.
TEST(RequestObject, CallsWithoutOneShareNoCookies) {
    auto& s = servers();
    s.http.route("/object/fresh-set",
                 Reply::with_status(200, "set", {"Set-Cookie: fresh=1; path=/"}));
    s.http.route("/object/fresh-echo", Reply::with_status(200, "echo"));
    web_fetch_object(s.http.url("/object/fresh-set"));
    web_fetch_object(s.http.url("/object/fresh-echo"));
    EXPECT_EQ(s.http.last_request().header("Cookie"), std::nullopt);
}

// A moved-from object makes the call fail before anything is sent: an empty result, cleared
// headers, status 0 and no request on the server, though the block is still filled. The object it
// moved into works as usual.
TEST(RequestObject, MovedFromObjectFailsLikeAnEmptyObject) {
    auto& s = servers();
    s.http.route("/object/empty", Reply::with_status(200, "never"));
    s.http.clear_requests();
    RequestObject object;
    RequestObject taken = std::move(object);
    std::string block;
    std::string returned_headers = "junk";
    int status = -1;
    const std::string url = s.http.url("/object/empty");
    EXPECT_EQ(web_fetch_object(url, {.headers = &block,
                                     .returned_headers = &returned_headers,
                                     .status = &status,
                                     .request_object = &object}),
              "");
    EXPECT_EQ(returned_headers, "");
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(block.empty());
    EXPECT_TRUE(s.http.requests().empty());
    EXPECT_EQ(web_fetch_object(url, {.request_object = &taken}), "never");
}

}  // namespace
}  // namespace vardelle::net
