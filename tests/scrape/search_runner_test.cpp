/*
 * Checks that SearchRunner turns each search press into a background run over one SharedState and
 * a recording window, and that it can be closed. RowGate holds a run inside the window's row
 * callback, so a test can press again while that run is still going and then let it go. The tests
 * split the window's recorded calls at each "button off" to look at each run on its own. The cases
 * cover a run that throws, presses that land on a held run, catalogue workers reading entries
 * while runs rebuild the lists, closing during a held request, and fifty presses against a port
 * that never answers.
 */
#include "scrape/search_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>

#include "canned_site.h"
#include "recording_details_window.h"
#include "recording_search_window.h"
#include "scrape/catalogue_worker.h"
#include "scrape/shared_state.h"
#include "test_sites.h"
#include "tests/support/silent_port.h"
#include "worker/worker.h"

namespace vardelle::scrape {
namespace {

using namespace std::chrono_literals;
using test_support::gbk;
using test_support::utf8;

// Holds the first run that lists row `row` inside the window call until released.
class RowGate {
public:
    explicit RowGate(int row) : m_row(row) {}

    // Registers a callback that fires on the runner's thread. The first time row m_row is added,
    // it marks the gate as reached, wakes any waiter and then blocks that run until release().
    // Because m_used stays true afterwards, the same row in any later run passes straight through.
    void attach(test_support::RecordingSearchWindow& window) {
        window.on_row_added([this](int row) {
            if (row != m_row) {
                return;
            }
            std::unique_lock lock(m_mutex);
            if (m_used) {
                return;
            }
            m_used = true;
            m_reached = true;
            m_changed.notify_all();
            // The wait gives up m_mutex while it blocks, so wait_until_reached and release can
            // still take the lock. The predicate stops a spurious wake-up from letting the run go
            // early.
            m_changed.wait(lock, [this] { return m_released; });
        });
    }
    // Returns false if no run reached the row within ten seconds. Tests ASSERT on this, so a run
    // that never gets there fails the test instead of hanging it.
    bool wait_until_reached() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [this] { return m_reached; });
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            // The flag is set under the lock before notifying, so the blocked callback cannot miss
            // it between checking its predicate and going back to sleep.
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    const int m_row;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Makes the gate one-shot, so only the first run to list the row is held.
    bool m_used = false;
    bool m_reached = false;
    bool m_released = false;
};

// rfind(prefix, 0) only matches at position 0, so only calls that start with the prefix count;
// "add row 3" counts for "add row", but "cell 0 1 add row" would not.
std::size_t count_prefix(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
}

// The trailing "&s=" ends the match, so page 1 gives "&p=1&s=" and cannot match a request for page
// 12.
std::string page_query(int page) { return "&p=" + std::to_string(page) + "&s="; }

// A run that throws ends as a failed fetch does and leaves the runner serving the next
// press; the reason is said once.
TEST(SearchRunner, ARunThatThrowsEndsAsAFailedOneAndTheNextPressStillRuns) {
    SharedState state;
    state.set_current_page(1);
    test_support::RecordingSearchWindow window("Kobrith");
    std::atomic<bool> throw_once{true};
    // exchange returns true only once, so only the first run throws while adding row index 2, and
    // the second run lists all of its rows.
    window.on_row_added([&](int row) {
        if (row == 2 && throw_once.exchange(false)) throw std::bad_alloc();
    });
    SearchRunner runner(state, window, test_support::sample_addresses(), 0ms);

    // Stderr is captured around the first run only, so the equality check shows the failure reason
    // is written exactly once.
    testing::internal::CaptureStderr();
    runner.start();
    ASSERT_TRUE(runner.wait_until_idle(10s));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              std::string("vardelle: the search run failed: ") + std::bad_alloc().what() + "\n");
    EXPECT_EQ(window.status_part(1), "搜索完成");
    EXPECT_TRUE(window.search_button_enabled());
    EXPECT_EQ(window.rows().size(), 3u);  // the row it was adding is the last

    // A second press after the failure shows the runner still takes work; ten rows is a full first
    // page of the sample site's hits.
    runner.start();
    ASSERT_TRUE(runner.wait_until_idle(10s));
    EXPECT_EQ(window.rows().size(), 10u);
    EXPECT_EQ(window.status_part(1), "搜索完成");
}

TEST(SearchRunner, APagingPressDuringARunWaitsUntilItHasStopped) {
    auto& site = test_support::sample_site();
    SharedState state;
    state.set_current_page(1);
    test_support::RecordingSearchWindow window("Kobrith");
    RowGate gate(2);
    gate.attach(window);
    SearchRunner runner(state, window, test_support::sample_addresses(), 0ms);
    // The sample site is shared by every test and keeps every request it has served, so request
    // counts are taken relative to this starting point.
    const std::size_t requests_before = site.search_requests().size();

    runner.start();
    ASSERT_TRUE(gate.wait_until_reached());
    // The second press asks for page 2, so the two runs can be told apart by the page in their
    // request URLs.
    state.set_current_page(2);
    runner.start();
    // The newer run is waiting for the held one, so it has not asked for its page yet.
    EXPECT_EQ(site.search_requests().size(), requests_before + 1);
    gate.release();
    ASSERT_TRUE(runner.wait_until_idle(10s));

    const auto requests = site.search_requests();
    ASSERT_EQ(requests.size(), requests_before + 2);
    EXPECT_NE(requests[requests_before].find(page_query(1)), std::string::npos);
    EXPECT_NE(requests[requests_before + 1].find(page_query(2)), std::string::npos);

    const auto calls = window.calls();
    // The search starts at begin() + 1 to skip the first run's own "button off" at index 0, so it
    // lands on the second run's first call.
    const auto second = std::find(calls.begin() + 1, calls.end(), "button off");
    ASSERT_NE(second, calls.end());
    const std::vector<std::string> first_run(calls.begin(), second);
    const std::vector<std::string> second_run(second, calls.end());
    // The superseded run listed the row it was on and then ended as every run does.
    EXPECT_EQ(count_prefix(first_run, "add row"), 3u);
    EXPECT_EQ(count_prefix(first_run, "status 5 1"), 1u);
    EXPECT_EQ(first_run.back(), "button on");
    EXPECT_EQ(first_run[first_run.size() - 2], "status 1 搜索完成");
    EXPECT_EQ(count_prefix(second_run, "add row"), 10u);
    EXPECT_EQ(count_prefix(second_run, "status 5 2"), 1u);
    EXPECT_EQ(second_run.back(), "button on");

    const auto books = site.library().search("Kobrith");
    const auto results = state.results();
    ASSERT_EQ(results.size(), 10u);
    // Page 2 must list the library's hits at indices 10 to 19, because the first ten belong to
    // page 1.
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(utf8(results[i].title), books[10 + i]->title);
        EXPECT_EQ(window.rows()[i][1], books[10 + i]->title);
    }
}

TEST(SearchRunner, PressesWhileARunIsHeldLeaveOnlyTheLastOneToRun) {
    auto& site = test_support::sample_site();
    SharedState state;
    state.set_current_page(1);
    test_support::RecordingSearchWindow window("Kobrith");
    // Row index 0 holds the first run at the very first row it lists.
    RowGate gate(0);
    gate.attach(window);
    SearchRunner runner(state, window, test_support::sample_addresses(), 0ms);
    const std::size_t requests_before = site.search_requests().size();

    runner.start();
    ASSERT_TRUE(gate.wait_until_reached());
    // Three presses are made while the first run is held, page 0 among them. Only the last one,
    // page 3, may reach the site, so two requests are expected in all.
    for (int page : {2, 0, 3}) {
        state.set_current_page(page);
        runner.start();
    }
    gate.release();
    ASSERT_TRUE(runner.wait_until_idle(10s));

    const auto requests = site.search_requests();
    ASSERT_EQ(requests.size(), requests_before + 2);
    EXPECT_NE(requests.back().find(page_query(3)), std::string::npos);
    EXPECT_EQ(window.status_part(5), "3");
    // With 25 hits at ten per page, page 3 holds hits 21 to 25, which gives five rows. The state
    // holds only that run's five entries.
    EXPECT_EQ(window.rows().size(), 5u);
    EXPECT_EQ(state.result_count(), 5u);
    EXPECT_TRUE(window.search_button_enabled());
}

// True when the four entries belong to one and the same book of the sample site.
bool is_one_books_entry(const ResultEntry& entry) {
    const auto& site = test_support::sample_site();
    const std::string url = utf8(entry.url);
    const std::string prefix = site.base_url() + "/book/";
    if (url.rfind(prefix, 0) != 0) {
        return false;
    }
    // atoi stops at the trailing slash, so ".../book/7/" gives book 7. Titles, authors and genres
    // are compared in GBK form, as ResultEntry holds them, so an entry that mixes fields from two
    // books is rejected.
    const auto* book = site.library().find(std::atoi(url.c_str() + prefix.size()));
    return book != nullptr && gbk(book->title) == entry.title &&
           gbk(book->author) == entry.author && gbk(book->category) == entry.genre;
}

TEST(SearchRunner, CatalogueReadsSeeWholeHitsWhileRunsRebuildTheLists) {
    const auto& library = test_support::sample_site().library();
    SharedState state;
    test_support::RecordingSearchWindow window;
    SearchRunner runner(state, window, test_support::sample_addresses(), 0ms);

    std::atomic<bool> searching{true};
    std::atomic<int> torn_entries{0};
    // Reads entries 1 to 10 for as long as runs keep clearing and refilling the lists. An absent
    // entry is allowed, but any entry that is present must belong to a single book.
    std::thread reader([&] {
        while (searching.load()) {
            for (int number = 1; number <= 10; ++number) {
                const auto entry = state.result_entry(number);
                if (entry && !is_one_books_entry(*entry)) {
                    torn_entries.fetch_add(1);
                }
            }
        }
    });

    std::vector<std::unique_ptr<test_support::RecordingDetailsWindow>> details;
    std::vector<std::unique_ptr<worker::Worker>> catalogues;
    // The lambdas below capture this copy by reference, so it must outlive every catalogue worker.
    const SiteAddresses site = test_support::sample_addresses();
    // Twelve presses alternate between two keywords and pages 1 to 3. Presses 2, 5, 8 and 11 also
    // start a catalogue worker, on rows 2, 5, 8 and 1 (press % 10).
    for (int press = 0; press < 12; ++press) {
        window.set_keyword(press % 2 == 0 ? "纪事" : "Kobrith");
        state.set_current_page(1 + press % 3);
        runner.start();
        if (press % 3 == 2) {
            // Each window is owned through a unique_ptr, so the reference the worker captures
            // stays valid when the vector grows.
            auto& shown = *details.emplace_back(
                std::make_unique<test_support::RecordingDetailsWindow>(press % 10));
            catalogues.push_back(
                std::make_unique<worker::Worker>([&state, &shown, &site](worker::StopToken stop) {
                    catalogue_worker(state, shown, site, 0ms, stop);
                }));
        }
    }
    // The reader is stopped only after the runner and every catalogue worker have finished, so its
    // reads overlap every rebuild of the lists.
    ASSERT_TRUE(runner.wait_until_idle(30s));
    for (auto& catalogue : catalogues) {
        ASSERT_TRUE(catalogue->wait_until_finished(30s));
    }
    searching.store(false);
    reader.join();

    EXPECT_EQ(torn_entries.load(), 0);
    for (const auto& shown : details) {
        // Every catalogue must end with its finished status, even one whose row held no entry when
        // it read.
        EXPECT_EQ(shown->status_part(1), "章节获取完成");
        const std::string title = shown->edit_text(DetailsEdit::title);
        if (title.empty()) {
            continue;  // the lists were being rebuilt and held no entry for its row
        }
        const auto match = std::find_if(library.books().begin(), library.books().end(),
                                        [&](const auto& book) { return book.title == title; });
        ASSERT_NE(match, library.books().end()) << title;
        EXPECT_EQ(shown->edit_text(DetailsEdit::author), match->author);
        EXPECT_EQ(shown->edit_text(DetailsEdit::genre), match->category);
        // The chapter list must be exactly as long as the matched book's chapter_count.
        EXPECT_EQ(shown->rows().size(), static_cast<std::size_t>(match->chapter_count));
    }
}

TEST(SearchRunner, CloseAbortsTheRunInFlightAndStartsNoMore) {
    test_support::CannedSite canned;
    // Requests to the search path get no answer until release_held().
    canned.hold("/cse/search");
    SharedState state;
    state.set_current_page(1);
    // This entry was there before the run. result_count still being 1 afterwards shows the aborted
    // run never cleared or filled the state's lists, even though it cleared the window's rows.
    state.append_result({"u", "t", "a", "g"});
    test_support::RecordingSearchWindow window("Kobrith");
    SearchRunner runner(state, window, test_support::addresses_for(canned.host()), 0ms);

    runner.start();
    ASSERT_TRUE(canned.wait_for_request("/cse/search", 10s));
    runner.request_close();
    // The held request never answers: only an aborted transfer lets the run end.
    const bool ended = runner.wait_until_idle(10s);
    // The held request is freed only after the wait, so the run could have ended in time only by
    // having its transfer aborted.
    canned.release_held();
    runner.close();
    EXPECT_TRUE(ended) << "the run waited for the held transfer instead of aborting it";
    // The calls stop at "read keyword": the aborted run writes no finishing status and does not
    // turn the search button back on.
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"button off", "clear rows",
                                                        "status 1 搜索中..", "read keyword"}));
    EXPECT_EQ(state.result_count(), 1u);

    // After close, a press starts nothing: the runner is idle at once and the site sees no second
    // request.
    runner.start();
    EXPECT_TRUE(runner.wait_until_idle(1s));
    EXPECT_EQ(canned.requests().size(), 1u);
}

// On Linux, /proc/self/task has one entry per thread of this process.
int thread_count() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator{}));
}

TEST(SearchRunner, PressesDuringAHungFetchAbortItAndKeepOneThread) {
    test::SilentPort silent;
    SharedState state;
    test_support::RecordingSearchWindow window("Kobrith");
    SearchRunner runner(state, window, test_support::addresses_for(silent.host()), 0ms);
    const int threads_before = thread_count();
    int most_threads = threads_before;
    for (int press = 1; press <= 50; ++press) {
        // Each press asks for a different page.
        state.set_current_page(press);
        runner.start();
        // Each run gets as far as its fetch, which never ends on its own.
        const auto started = [&] {
            return count_prefix(window.calls(), "read keyword") == static_cast<std::size_t>(press);
        };
        // Spins for up to ten seconds until the press-th "read keyword" appears, meaning this run
        // has reached its fetch before the next press arrives.
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             !started() && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(started()) << "press " << press;
        // The peak is sampled after each press, while a hung run may still be in flight.
        most_threads = std::max(most_threads, thread_count());
    }
    // The search thread, and room for a sanitizer's own.
    EXPECT_LE(most_threads, threads_before + 2);
    runner.close();
    // Every superseded run ended as runs do, without touching the lists; the last one was
    // aborted by the close and ended without a word.
    const auto calls = window.calls();
    // All 50 presses except the last were superseded and ended normally (49). The last was aborted
    // by close().
    EXPECT_EQ(count_prefix(calls, "status 1 搜索完成"), 49u);
    EXPECT_EQ(count_prefix(calls, "add row"), 0u);
    EXPECT_EQ(count_prefix(calls, "status 5"), 0u);
    // No run got a page back, so the page count is never set from a first page and stays 0.
    EXPECT_EQ(state.page_count(), 0);
}

}  // namespace
}  // namespace vardelle::scrape
