// The exchange under both operations, with limits small enough to reach in a test.

#include "net/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>

#include "net/curl_easy.h"
#include "tests/net/net_test_servers.h"
#include "tests/support/loopback_proxy.h"
#include "tests/support/unaccepting_port.h"

namespace vardelle::net {
namespace {

using test::Reply;

// Drives perform_transfer directly through a helper that gives each call a new CurlEasy and a
// TransferRequest holding only the URL and the limits. Each test then checks the TransferResult's
// outcome, libcurl code, status, body and header block. Limits are set low (one idle second, 1000
// bytes, three redirects, 300 ms) so that each stopping rule fires quickly against the shared
// loopback servers. The claimed-length cases bound the body buffer's capacity by what actually
// arrived. The proxy-scheme cases build their own request so they can set a proxy and an http-only
// scope.
TransferResult run(const std::string& url, TransferLimits limits) {
    CurlEasy easy;
    TransferRequest request;
    request.url = url;
    request.limits = limits;
    return perform_transfer(&easy, request);
}

TEST(Transfer, SilentServerEndsAtTheIdleLimit) {
    auto& s = servers();
    s.http.route("/transfer/silent", Reply::never_answer());
    // With one idle second and no answer at all, the transfer ends as no_response with libcurl's
    // timeout code and a non-empty reason.
    const TransferResult result = run(s.http.url("/transfer/silent"), {.idle_timeout_seconds = 1});
    EXPECT_EQ(result.outcome, TransferOutcome::no_response);
    EXPECT_EQ(result.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(result.reason.empty());
}

TEST(Transfer, BodyLimitStopsTheTransferWithWhatCame) {
    auto& s = servers();
    s.http.route("/transfer/long", Reply::with_status(200, std::string(100'000, 'L')));
    // 100,000 bytes are served against a 1000-byte cap. Exactly the first 1000 are kept, and the
    // 200 status is still reported.
    const TransferResult result = run(s.http.url("/transfer/long"), {.max_body_bytes = 1000});
    EXPECT_EQ(result.outcome, TransferOutcome::body_limit_reached);
    EXPECT_EQ(result.body, std::string(1000, 'L'));
    EXPECT_EQ(result.status, 200);
}

TEST(Transfer, RedirectLimitCountsFollowedRedirects) {
    auto& s = servers();
    s.http.route("/transfer/loop", Reply::redirect(307, "/transfer/loop"));
    // Cleared so that the count below holds only this test's requests.
    s.http.clear_requests();
    const TransferResult result = run(s.http.url("/transfer/loop"), {.max_redirects = 3});
    EXPECT_EQ(result.outcome, TransferOutcome::too_many_redirects);
    // Four requests arrive: the first plus three followed redirects. The fourth Location is not
    // followed, and the outcome becomes too_many_redirects.
    EXPECT_EQ(s.http.requests().size(), 4u);
}

TEST(Transfer, BrokenOffResponseKeepsItsHeadAndBytes) {
    auto& s = servers();
    // The head announces 100 body bytes but only 10 arrive. The header block is kept whole, from
    // the status line through the blank line, along with the 10 bytes.
    s.http.route("/transfer/broken", Reply::broken_off(100, "0123456789"));
    const TransferResult result = run(s.http.url("/transfer/broken"), {});
    EXPECT_EQ(result.outcome, TransferOutcome::broken_off);
    EXPECT_EQ(result.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(result.body, "0123456789");
    EXPECT_EQ(result.header_block, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
}

// What a server claims is believed only as far as the body really comes: an answer that
// announces a long body and sends little leaves a buffer sized by what came, so that a few
// such answers at once cannot make us hold the body limit each for nothing.
struct ClaimedLength {
    const char* name;
    std::size_t declared;
    std::size_t sent;
};

void PrintTo(const ClaimedLength& claim, std::ostream* out) { *out << claim.name; }

class TransferClaimedLength : public ::testing::TestWithParam<ClaimedLength> {};

TEST_P(TransferClaimedLength, KeptBufferFollowsTheBytesThatCame) {
    const ClaimedLength& claim = GetParam();
    auto& s = servers();
    const std::string path = std::string("/transfer/claims/") + claim.name;
    const std::string body(claim.sent, 'c');
    // Equal sizes give a complete answer. Otherwise the server announces claim.declared bytes and
    // stops after claim.sent.
    s.http.route(path, claim.declared == claim.sent ? Reply::with_status(200, body)
                                                    : Reply::broken_off(claim.declared, body));
    const TransferResult result = run(s.http.url(path), {});
    EXPECT_EQ(result.outcome, claim.declared == claim.sent ? TransferOutcome::complete
                                                           : TransferOutcome::broken_off);
    EXPECT_EQ(result.body, body);
    // A modest buffer to begin with; beyond it the buffer grows as bytes arrive.
    EXPECT_LE(result.body.capacity(), std::max<std::size_t>(std::size_t{1} << 20, 2 * claim.sent));
}

// beyond_the_limit announces 1 << 30 bytes and sends 1000, so capacity must stay within 1 MiB.
// the_limit_for_some sends 3 MiB, which allows up to 6 MiB. what_came is the complete counterpart
// of that case.
INSTANTIATE_TEST_SUITE_P(
    Claims, TransferClaimedLength,
    ::testing::Values(
        ClaimedLength{"the_limit_for_a_little", TransferLimits{}.max_body_bytes, 1000},
        ClaimedLength{"beyond_the_limit", std::size_t{1} << 30, 1000},
        ClaimedLength{"the_limit_for_some", TransferLimits{}.max_body_bytes, 3 * 1024 * 1024},
        ClaimedLength{"what_came", 3 * 1024 * 1024, 3 * 1024 * 1024}),
    [](const ::testing::TestParamInfo<ClaimedLength>& info) {
        return std::string(info.param.name);
    });

TEST(Transfer, ConnectionThatIsNeverAcceptedEndsAtTheConnectLimit) {
    const test::UnacceptingPort port;
    // A 300 ms connect limit ends a connection that is never accepted as no_response with the
    // timeout code, rather than waiting longer.
    const TransferResult result = run(port.url("/"), {.connect_timeout_ms = 300});
    EXPECT_EQ(result.outcome, TransferOutcome::no_response);
    EXPECT_EQ(result.code, CURLE_OPERATION_TIMEDOUT);
}

TEST(Transfer, RefusedConnectionIsNoResponse) {
    // A refused connection gets no HTTP answer, so the status stays 0 and libcurl reports
    // CURLE_COULDNT_CONNECT.
    const TransferResult result = run(servers().closed_port.url("/"), {});
    EXPECT_EQ(result.outcome, TransferOutcome::no_response);
    EXPECT_EQ(result.code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(result.status, 0);
}

// An http-only proxy serves an address whose scheme is written in any letter case, as
// schemes are case-insensitive.
class HttpOnlyProxyScheme : public ::testing::TestWithParam<const char*> {};

TEST_P(HttpOnlyProxyScheme, TakesThePlainHopThroughTheProxy) {
    auto& s = servers();
    test::LoopbackProxy proxy;
    s.http.route("/transfer/scheme", Reply::with_status(200, "proxied"));
    const std::string path = s.http.url("/transfer/scheme");
    CurlEasy easy;
    TransferRequest request;
    request.url = GetParam() + path.substr(path.find(':'));
    request.proxy = proxy.address();
    // http_only is the scope under test: the proxy must still take the hop whatever the letter
    // case of "http".
    request.proxy_scope = ProxyScope::http_only;
    const TransferResult result = perform_transfer(&easy, request);
    EXPECT_EQ(result.outcome, TransferOutcome::complete) << result.reason;
    EXPECT_EQ(result.body, "proxied");
    const auto requests = proxy.requests();
    // The proxy sees exactly one request, a plain GET rather than a CONNECT, for every spelling.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method(), "GET");
}

INSTANTIATE_TEST_SUITE_P(Spellings, HttpOnlyProxyScheme,
                         ::testing::Values("http", "HTTP", "Http", "hTtP"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vardelle::net
