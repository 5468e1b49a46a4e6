// The exchange under both operations, with limits small enough to reach in a test.

#include "net/transfer.h"

#include <gtest/gtest.h>

#include "net/curl_easy.h"
#include "tests/net/net_test_servers.h"
#include "tests/support/unaccepting_port.h"

namespace vardelle::net {
namespace {

using test::Reply;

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
    const TransferResult result = run(s.http.url("/transfer/silent"), {.idle_timeout_seconds = 1});
    EXPECT_EQ(result.outcome, TransferOutcome::no_response);
    EXPECT_EQ(result.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(result.reason.empty());
}

TEST(Transfer, BodyLimitStopsTheTransferWithWhatCame) {
    auto& s = servers();
    s.http.route("/transfer/long", Reply::with_status(200, std::string(100'000, 'L')));
    const TransferResult result = run(s.http.url("/transfer/long"), {.max_body_bytes = 1000});
    EXPECT_EQ(result.outcome, TransferOutcome::body_limit_reached);
    EXPECT_EQ(result.body, std::string(1000, 'L'));
    EXPECT_EQ(result.status, 200);
}

TEST(Transfer, RedirectLimitCountsFollowedRedirects) {
    auto& s = servers();
    s.http.route("/transfer/loop", Reply::redirect(307, "/transfer/loop"));
    s.http.clear_requests();
    const TransferResult result = run(s.http.url("/transfer/loop"), {.max_redirects = 3});
    EXPECT_EQ(result.outcome, TransferOutcome::too_many_redirects);
    EXPECT_EQ(s.http.requests().size(), 4u);
}

TEST(Transfer, BrokenOffResponseKeepsItsHeadAndBytes) {
    auto& s = servers();
    s.http.route("/transfer/broken", Reply::broken_off(100, "0123456789"));
    const TransferResult result = run(s.http.url("/transfer/broken"), {});
    EXPECT_EQ(result.outcome, TransferOutcome::broken_off);
    EXPECT_EQ(result.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(result.body, "0123456789");
    EXPECT_EQ(result.header_block, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
}

TEST(Transfer, ConnectionThatIsNeverAcceptedEndsAtTheConnectLimit) {
    const test::UnacceptingPort port;
    const TransferResult result = run(port.url("/"), {.connect_timeout_ms = 300});
    EXPECT_EQ(result.outcome, TransferOutcome::no_response);
    EXPECT_EQ(result.code, CURLE_OPERATION_TIMEDOUT);
}

TEST(Transfer, RefusedConnectionIsNoResponse) {
    const TransferResult result = run(servers().closed_port.url("/"), {});
    EXPECT_EQ(result.outcome, TransferOutcome::no_response);
    EXPECT_EQ(result.code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace vardelle::net
