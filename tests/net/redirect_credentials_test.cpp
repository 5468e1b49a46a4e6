// Both retrieval operations follow redirects hop by hop; the caller's credentials and
// cookies go only to the origin (scheme, host and port) it asked for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "net/web_fetch.h"
#include "net/web_fetch_object.h"
#include "tests/net/net_test_servers.h"

namespace vardelle::net {
namespace {

using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

// Each test pairs one of the two fetch operations with one redirect chain. Every hop's loopback
// server gets a route that redirects to the next hop's absolute URL, and the last hop answers 200
// "arrived". The test then fetches the first hop and looks up, on each hop's server, the request
// recorded for that hop's path. Authorization and Cookie must arrive exactly on the hops marked
// credentials_expected and be wholly absent on the others, while X-Trace must arrive on every hop.
// The servers are shared with other tests, so each path carries the operation and case names to
// keep recorded requests apart.
constexpr const char* authorization = "Basic dXNlcjpzM2NyZXQ=";
constexpr const char* cookie = "session=s3cret";

struct Operation {
    const char* name;
    // Fetches `url` with the Authorization line, the cookie and an X-Trace line.
    std::function<std::string(const std::string& url)> fetch;
};

// Both entries send the same lines. The header block is passed by address as a mutable string, and
// the fetch calls in the other tests add default lines to such a block, so each call builds a
// fresh one.
const Operation operations[] = {
    {"WebFetch",
     [](const std::string& url) {
         std::string headers = std::string("Authorization: ") + authorization + "\r\nX-Trace: 7";
         return web_fetch(url, {.cookies = cookie, .headers = &headers});
     }},
    {"WebFetchObject",
     [](const std::string& url) {
         std::string headers = std::string("Authorization: ") + authorization + "\r\nX-Trace: 7";
         return web_fetch_object(url, {.cookies = cookie, .headers = &headers});
     }},
};

// Lets gtest print the operation by its name in failure messages.
void PrintTo(const Operation& operation, std::ostream* os) { *os << operation.name; }

enum class Server { first, other_port, other_scheme };

// Maps a hop to one of the shared servers. Server::first, like any value the switch does not name,
// ends at the plain http server.
LoopbackServer& server(Server which) {
    switch (which) {
        case Server::other_port:
            return servers().http_elsewhere;
        case Server::other_scheme:
            return servers().https;
        case Server::first:
            break;
    }
    return servers().http;
}

struct Hop {
    Server server;
    bool credentials_expected;
};

// The request starts on the first server; each hop but the last redirects to the next.
struct RedirectCase {
    const char* name;
    int status;
    std::vector<Hop> hops;
};

// A different port alone, or a different scheme alone, makes another origin. The 307 case checks
// that a method-keeping redirect follows the same rule, and AwayAndBack expects the credentials to
// return on the third hop.
const RedirectCase redirect_cases[] = {
    {"SameOrigin", 302, {{Server::first, true}, {Server::first, true}}},
    {"OtherPort", 302, {{Server::first, true}, {Server::other_port, false}}},
    {"OtherScheme", 301, {{Server::first, true}, {Server::other_scheme, false}}},
    {"OtherPortByTemporaryRedirect", 307, {{Server::first, true}, {Server::other_port, false}}},
    // As libcurl's own redirects: what comes back to the first origin carries them again.
    {"AwayAndBack",
     302,
     {{Server::first, true}, {Server::other_port, false}, {Server::first, true}}},
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class RedirectCredentials : public testing::TestWithParam<std::tuple<Operation, RedirectCase>> {};

TEST_P(RedirectCredentials, GoOnlyToTheFirstOrigin) {
    const auto& [operation, c] = GetParam();
    // For example "/credentials/WebFetch/AwayAndBack/0" through ".../2". AwayAndBack puts hops 0
    // and 2 on the same server, so the trailing index keeps their paths distinct.
    const std::string prefix = std::string("/credentials/") + operation.name + "/" + c.name + "/";
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.hops.size(); ++i) paths.push_back(prefix + std::to_string(i));
    for (std::size_t i = 0; i < c.hops.size(); ++i) {
        const bool last = i + 1 == c.hops.size();
        // Every hop but the last redirects with the case's status to the full URL of the next
        // hop's server. The last hop ends the chain with 200 "arrived".
        server(c.hops[i].server)
            .route(paths[i], last ? Reply::with_status(200, "arrived")
                                  : Reply::redirect(
                                        c.status, server(c.hops[i + 1].server).url(paths[i + 1])));
    }

    EXPECT_EQ(operation.fetch(server(Server::first).url(paths[0])), "arrived");

    for (std::size_t i = 0; i < c.hops.size(); ++i) {
        SCOPED_TRACE("hop " + std::to_string(i));
        const auto requests = server(c.hops[i].server).requests();
        // requests() may still hold requests from other tests, so the hop's request is found by
        // its path rather than by its position.
        const auto request =
            std::find_if(requests.begin(), requests.end(),
                         [&](const RecordedRequest& r) { return r.path() == paths[i]; });
        ASSERT_NE(request, requests.end()) << paths[i] << " was not asked for";
        EXPECT_EQ(request->header("X-Trace"), "7") << "other lines go everywhere";
        if (c.hops[i].credentials_expected) {
            EXPECT_EQ(request->header("Authorization"), authorization);
            EXPECT_EQ(request->header("Cookie"), cookie);
        } else {
            // header_count is used rather than header(), so that a line that is present but empty
            // also fails the check.
            EXPECT_EQ(request->header_count("Authorization"), 0);
            EXPECT_EQ(request->header_count("Cookie"), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectCredentials,
    testing::Combine(testing::ValuesIn(operations), testing::ValuesIn(redirect_cases)),
    [](const testing::TestParamInfo<std::tuple<Operation, RedirectCase>>& info) {
        // Ten tests, each named like WebFetch_OtherScheme.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace vardelle::net
