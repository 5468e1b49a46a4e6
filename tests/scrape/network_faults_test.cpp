// The search and catalogue workers against servers that go wrong on purpose: each run ends
// as every run does, with nothing listed.

#include <gtest/gtest.h>

#include "recording_details_window.h"
#include "recording_search_window.h"
#include "scrape/catalogue_worker.h"
#include "scrape/search_worker.h"
#include "scrape/shared_state.h"
#include "test_sites.h"
#include "tests/support/faulty_replies.h"
#include "tests/support/loopback_server.h"
#include "worker/search_run_stop.h"

namespace vardelle::scrape {
namespace {

constexpr std::chrono::milliseconds kNoPause{0};

// Each reply comes from test::faulty_replies(). The state starts with one hit and page 1 so the
// test can see the run clear it: no rows, zero results, the done text, "0" in part 3 and the
// search button enabled again.
TEST(NetworkFaults, ASearchRunEndsWithAnEmptyListWhateverTheServerSends) {
    for (const test::FaultyReply& fault : test::faulty_replies()) {
        SCOPED_TRACE(fault.name);
        test::LoopbackServer server;
        server.fallback([&](const test::RecordedRequest&) { return fault.reply; });
        SharedState state;
        state.set_current_page(1);
        state.append_result({"u", "t", "a", "g"});
        test_support::RecordingSearchWindow window("Kobrith");
        // A default SearchRunStop never stops the run, so it ends only by itself.
        search_worker(state, window,
                      test_support::addresses_for("127.0.0.1:" + std::to_string(server.port())),
                      kNoPause, worker::SearchRunStop{});
        EXPECT_TRUE(window.rows().empty());
        EXPECT_EQ(state.result_count(), 0u);
        EXPECT_EQ(window.status_part(1), "搜索完成");
        EXPECT_EQ(window.status_part(3), "0");
        EXPECT_TRUE(window.search_button_enabled());
    }
}

// The hit points at the faulty server. Whatever comes back, the caption is still set, no chapter
// row is added and the done text is shown.
TEST(NetworkFaults, ACatalogueRunEndsWithTheHitShownAndNoChapters) {
    for (const test::FaultyReply& fault : test::faulty_replies()) {
        SCOPED_TRACE(fault.name);
        test::LoopbackServer server;
        server.fallback([&](const test::RecordedRequest&) { return fault.reply; });
        SharedState state;
        state.append_result({server.url("/book/1/"), test_support::gbk("书"), "a", "g"});
        test_support::RecordingDetailsWindow window(0);
        // These chapter addresses are for a port that is never contacted, since no chapter is
        // listed and listing fetches only the book page.
        catalogue_worker(state, window, test_support::addresses_for("127.0.0.1:1"), kNoPause, {});
        EXPECT_TRUE(window.rows().empty());
        EXPECT_EQ(window.caption(), "《书》的详情");
        EXPECT_EQ(window.status_part(1), "章节获取完成");
    }
}

}  // namespace
}  // namespace vardelle::scrape
