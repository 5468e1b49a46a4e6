// Both retrieval operations against servers that go wrong on purpose: each call returns
// in time with what a failure gives, and leaves no descriptor behind.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "net/web_fetch.h"
#include "net/web_fetch_object.h"
#include "tests/net/net_test_servers.h"
#include "tests/support/faulty_replies.h"
#include "tests/support/loopback_socket.h"

namespace vardelle::net {
namespace {

using test::Reply;

int open_descriptors() {
    DIR* listed = ::opendir("/proc/self/fd");
    int count = 0;
    while (const dirent* entry = ::readdir(listed)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(listed);
    return count - 1;  // the listing's own
}

// Runs `fetch` on a thread of its own, as a worker would, within a deadline far below
// the retrieval's own time-outs.
template <typename Fetch>
auto within_deadline(Fetch fetch) {
    auto running = std::async(std::launch::async, fetch);
    EXPECT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return running.get();
}

void run_the_table() {
    auto& s = servers();
    for (const test::FaultyReply& fault : test::faulty_replies()) {
        const std::string path = std::string("/fault/") + fault.name;
        s.http.route(path, fault.reply);
        SCOPED_TRACE(fault.name);
        // web_fetch hands back what came of a body that broke off; anything else that
        // went wrong gives nothing.
        const std::string body = within_deadline([&] { return web_fetch(s.http.url(path)); });
        EXPECT_EQ(body, fault.partial_body);
        // The automation object takes a broken-off body for a failed exchange.
        int status = -1;
        const std::string object_body = within_deadline(
            [&] { return web_fetch_object(s.http.url(path), {.status = &status}); });
        EXPECT_EQ(object_body, "");
        EXPECT_EQ(status, 0);
    }
}

TEST(NetworkFaults, EveryFaultyReplyEndsInTimeWithWhatAFailureGives) { run_the_table(); }

TEST(NetworkFaults, RunningTheTableAgainLeavesNoDescriptorBehind) {
    run_the_table();
    const int after_first = open_descriptors();
    run_the_table();
    run_the_table();
    // The servers close their side of a connection on their own threads, which on a busy
    // machine can come a little after the client has its answer; a leak never settles.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (open_descriptors() > after_first && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(open_descriptors(), after_first);
}

TEST(NetworkFaults, AStallAfterTheHeadersEndsAtTheIdleTimeOut) {
    auto& s = servers();
    Reply stall;
    stall.head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    stall.ending = Reply::Ending::hold_open;
    s.http.route("/fault/stall", stall);
    int status = -1;
    const std::string body = within_deadline([&] {
        return web_fetch_object(s.http.url("/fault/stall"),
                                {.status = &status, .timeout_seconds = 1});
    });
    EXPECT_EQ(body, "");
    EXPECT_EQ(status, 0);
}

TEST(NetworkFaults, ARedirectToAPortThatRefusesGivesNothing) {
    auto& s = servers();
    s.http.route("/fault/to-refused", Reply::redirect(302, s.closed_port.url("/gone")));
    EXPECT_EQ(within_deadline([&] { return web_fetch(s.http.url("/fault/to-refused")); }), "");
    int status = -1;
    EXPECT_EQ(within_deadline([&] {
                  return web_fetch_object(s.http.url("/fault/to-refused"), {.status = &status});
              }),
              "");
    EXPECT_EQ(status, 0);
}

// A port that takes each connection and closes it at once, before a byte is read.
class HangUpPort {
public:
    HangUpPort() : m_listener(test::bind_loopback_socket(m_port)) {
        ::listen(m_listener.get(), 16);
        m_thread = std::thread([this] {
            for (;;) {
                const int accepted = ::accept(m_listener.get(), nullptr, nullptr);
                if (accepted < 0 || m_stopping.load()) {
                    if (accepted >= 0) ::close(accepted);
                    return;
                }
                ::close(accepted);
            }
        });
    }
    ~HangUpPort() {
        m_stopping = true;
        ::shutdown(m_listener.get(), SHUT_RDWR);  // ends the accept
        m_thread.join();
    }
    std::string https_url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    int m_port = 0;
    test::FileDescriptor m_listener;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

TEST(NetworkFaults, ATlsServerThatHangsUpInTheHandshakeGivesNothing) {
    HangUpPort hang_up;
    const std::string address = hang_up.https_url();
    EXPECT_EQ(within_deadline([&] { return web_fetch(address); }), "");
    int status = -1;
    EXPECT_EQ(within_deadline([&] { return web_fetch_object(address, {.status = &status}); }), "");
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vardelle::net
