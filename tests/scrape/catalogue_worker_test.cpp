/*
 * Tests run catalogue_worker against a hand-written canned site, the sample site, a refused port
 * and held requests, and check the exact calls it makes on a RecordingDetailsWindow. Each test
 * first puts hits into a SharedState and builds the window with the index of the selected hit. The
 * worker then reads that hit, fills the caption and the title, genre and author edits, and adds
 * one row per chapter with the chapter's name and address. A status per chapter goes in part 3,
 * and the run ends with the done text in part 1. Most runs happen on the test's own thread with an
 * empty stop token. One test runs the worker on a worker::Worker thread to check that closing the
 * window and requesting a stop abort a transfer that never answers.
 */
#include "scrape/catalogue_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include "canned_site.h"
#include "recording_details_window.h"
#include "scrape/shared_state.h"
#include "test_sites.h"
#include "tests/support/closed_port.h"
#include "worker/worker.h"

namespace vardelle::scrape {
namespace {

using test_support::gbk;
using test_support::utf8;
using namespace std::chrono_literals;
// Zero pause handed to every catalogue run in this file.
constexpr std::chrono::milliseconds kNoPause{0};

// The empty stop token means nothing asks this run to stop, so it lists everything it finds before
// returning on the caller's thread.
void run_catalogue(const SharedState& state, test_support::RecordingDetailsWindow& window,
                   const SiteAddresses& site) {
    catalogue_worker(state, window, site, kNoPause, {});
}

// Builds the hit for a sample-site book in the field order address, title, author, category, with
// every field in GBK as the worker reads hits. For book id 2 the address is the site's base URL
// followed by "/book/2/".
ResultEntry entry_for(const sample_site::Book& book) {
    return {gbk(test_support::sample_site().base_url() + "/book/" + std::to_string(book.id) + "/"),
            gbk(book.title), gbk(book.author), gbk(book.category)};
}

// A book page written by hand in the novel site's shape (GBK, as served): the chapter
// links of its list in page order, the link text with its markup, and no row for the
// latest-chapter link above the list or for an entry broken after its "<dd>".
TEST(CatalogueWorker, ListsEveryChapterOfAHandWrittenBookPage) {
    test_support::CannedSite canned;
    canned.set_page("/book/7/", test_support::page_file("book_page.html"));
    SharedState state;
    state.append_result(
        {canned.base_url() + "/book/7/", gbk("雾港纪事"), gbk("林澈"), gbk("都市小说")});
    // Index 0 selects the only hit in the state.
    test_support::RecordingDetailsWindow window(0);
    // The addresses name a host other than the canned server's, so the expected chapter addresses
    // below start with that host, while the book page itself is fetched from the hit's own
    // address.
    run_catalogue(state, window, test_support::addresses_for("www.vardelle.example"));

    // After the hit's fields, each chapter gives the same five calls: count rows, add row n
    // (1-based), cell (row, 1) for the link text, cell (row, 2) for the address, and status part 3
    // with the name and n. The third entry shows that markup inside the link text is kept as it
    // stands.
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{"status 1 获取章节中...",
                                        "read selected hit",
                                        "caption 《雾港纪事》的详情",
                                        "edit title 雾港纪事",
                                        "edit genre 都市小说",
                                        "edit author 林澈",
                                        "count rows",
                                        "add row 1",
                                        "cell 0 1 第一章 雾起",
                                        "cell 0 2 http://www.vardelle.example/7_7/1.html",
                                        "status 3 获取到《第一章 雾起》[1]",
                                        "count rows",
                                        "add row 2",
                                        "cell 1 1 第二章 渡口",
                                        "cell 1 2 http://www.vardelle.example/7_7/2.html",
                                        "status 3 获取到《第二章 渡口》[2]",
                                        "count rows",
                                        "add row 3",
                                        "cell 2 1 第三章 <b>旧信</b>",
                                        "cell 2 2 http://www.vardelle.example/7_7/3.html",
                                        "status 3 获取到《第三章 <b>旧信</b>》[3]",
                                        "count rows",
                                        "add row 4",
                                        "cell 3 1 第四章 潮声",
                                        "cell 3 2 http://www.vardelle.example/7_7/4.html",
                                        "status 3 获取到《第四章 潮声》[4]",
                                        "count rows",
                                        "add row 5",
                                        "cell 4 1 第五章 灯塔",
                                        "cell 4 2 http://www.vardelle.example/7_7/5.html",
                                        "status 3 获取到《第五章 灯塔》[5]",
                                        "status 1 章节获取完成"}));
    // Only the book page is requested: listing chapters never fetches a chapter page.
    EXPECT_EQ(canned.requests(), (std::vector<std::string>{"/book/7/"}));
}

TEST(CatalogueWorker, ListsEveryChapterWithItsAddress) {
    auto& site = test_support::sample_site();
    const auto& library = site.library();
    const sample_site::Book& book = *library.find(2);
    SharedState state;
    state.append_result(entry_for(*library.find(1)));
    state.append_result(entry_for(book));
    // Index 1 selects the second hit, so the first book's page must not be the one listed.
    test_support::RecordingDetailsWindow window(1);
    run_catalogue(state, window, test_support::sample_addresses());

    std::vector<std::string> expected = {
        "status 1 获取章节中...", "read selected hit",   "caption 《青石巷的猫》的详情",
        "edit title 青石巷的猫",  "edit genre 都市小说", "edit author 苏晚",
    };
    // Rebuilds the per-chapter calls for book 2: row index n - 1, 1-based row number n, and the
    // address base_url + "/book/2/" + n + ".html".
    for (int n = 1; n <= book.chapter_count; ++n) {
        const std::string row = std::to_string(n - 1);
        const std::string name = library.chapter_name(book, n);
        expected.insert(
            expected.end(),
            {"count rows", "add row " + std::to_string(n), "cell " + row + " 1 " + name,
             "cell " + row + " 2 " + site.base_url() + "/book/2/" + std::to_string(n) + ".html",
             "status 3 获取到《" + name + "》[" + std::to_string(n) + "]"});
    }
    expected.push_back("status 1 章节获取完成");
    EXPECT_EQ(window.calls(), expected);
    // The run reads the hits but leaves both of them in the state.
    EXPECT_EQ(state.result_count(), 2u);
}

TEST(CatalogueWorker, AListingThatThrowsEndsAsAFailedFetchDoes) {
    const auto& library = test_support::sample_site().library();
    SharedState state;
    state.append_result(entry_for(*library.find(2)));
    test_support::RecordingDetailsWindow window(0);
    // The callback throws when row index 2 is added, so the third row exists by the time the
    // listing fails.
    window.on_chapter_row_added([](int row) {
        if (row == 2) throw std::runtime_error("no room for the row");
    });
    // Captures stderr so the single line the worker prints for the failure can be compared
    // exactly.
    testing::internal::CaptureStderr();
    run_catalogue(state, window, test_support::sample_addresses());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vardelle: the chapter list failed: no room for the row\n");
    // The rows up to the one that failed stay; the listing says it is done.
    EXPECT_EQ(window.rows().size(), 3u);
    EXPECT_EQ(window.status_part(kCatalogueRunStatusPart), "章节获取完成");
    EXPECT_EQ(window.calls().back(), "status 1 章节获取完成");
}

// Book 1 of the sample site has more than two thousand chapters, so this checks that a long list
// comes through whole and in order.
TEST(CatalogueWorker, ListsABookOfMoreThanTwoThousandChapters) {
    auto& site = test_support::sample_site();
    const sample_site::Book& book = *site.library().find(1);
    ASSERT_GT(book.chapter_count, 2000);
    SharedState state;
    state.append_result(entry_for(book));
    test_support::RecordingDetailsWindow window(0);
    run_catalogue(state, window, test_support::sample_addresses());
    const auto rows = window.rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(book.chapter_count));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Column 0 holds the 1-based row number and column 2 the address: row i is chapter i + 1
        // at /book/1/<i + 1>.html.
        ASSERT_EQ(rows[i][0], std::to_string(i + 1));
        ASSERT_EQ(rows[i][2], site.base_url() + "/book/1/" + std::to_string(i + 1) + ".html");
    }
    const std::string last = site.library().chapter_name(book, book.chapter_count);
    EXPECT_EQ(rows.back()[1], last);
    // Status part 3 keeps the text of the last chapter listed.
    EXPECT_EQ(window.status_part(3),
              "获取到《" + last + "》[" + std::to_string(book.chapter_count) + "]");
    EXPECT_EQ(window.status_part(1), "章节获取完成");
}

// One book page served as raw bytes and the rows it must produce. chapter_status is the expected
// text of status part 3, which stays empty when no row is added. compare_names false blanks column
// 1 before the comparison.
struct BookPageCase {
    const char* name;
    std::string body;  // as served
    std::vector<std::vector<std::string>> rows;
    std::string chapter_status;
    bool compare_names = true;
};

TEST(CatalogueWorker, ListsWhatABookPageHoldsAndNothingElse) {
    test_support::CannedSite canned;
    const std::string base = canned.base_url();
    // Each case shows one rule. An entry split after its <dd> gives no row. An empty href gives
    // the base address alone. A zero byte ends the page, so the entry after it is not read. Bytes
    // that are not valid GBK still give a row with the right address.
    const BookPageCase cases[] = {
        {"one entry",
         gbk("<dl>\r\n<dd><a href=\"/1_1/2.html\">第一章</a></dd>\r\n</dl>"),
         {{"1", "第一章", base + "/1_1/2.html"}},
         "获取到《第一章》[1]"},
        {"two entries on one line",
         gbk("<dd><a href=\"/a.html\">甲</a></dd><dd><a href=\"/b.html\">乙</a></dd>"),
         {{"1", "甲", base + "/a.html"}, {"2", "乙", base + "/b.html"}},
         "获取到《乙》[2]"},
        {"an entry broken after its dd", gbk("<dd>\r\n<a href=\"/a.html\">甲</a></dd>"), {}, ""},
        {"empty link and empty name",
         gbk("<dd><a href=\"\"></a></dd>"),
         {{"1", "", base}},
         "获取到《》[1]"},
        {"a zero byte ends the page",
         gbk("<dd><a href=\"/a.html\">甲</a></dd>") + std::string(1, '\0') +
             gbk("<dd><a href=\"/b.html\">乙</a></dd>"),
         {{"1", "甲", base + "/a.html"}},
         "获取到《甲》[1]"},
        {"bytes that are not GBK",
         "<dd><a href=\"/a.html\">\x81\x7F\xFF</a></dd>\r\n" +
             gbk("<dd><a href=\"/b.html\">乙</a></dd>"),
         {{"1", "", base + "/a.html"}, {"2", "", base + "/b.html"}},
         "获取到《乙》[2]",
         false},
        {"an empty page", "", {}, ""},
    };
    // One canned server serves every case, with /book/ replaced each time. Each case gets a fresh
    // state and window, so rows never carry over from one case to the next.
    for (const BookPageCase& c : cases) {
        canned.set_page("/book/", c.body);
        SharedState state;
        state.append_result({base + "/book/", gbk("书"), gbk("人"), gbk("类")});
        test_support::RecordingDetailsWindow window(0);
        run_catalogue(state, window, test_support::addresses_for(canned.host()));
        auto rows = window.rows();
        if (!c.compare_names) {
            // How invalid bytes read back is the converter's business; rows and addresses
            // are ours.
            for (auto& row : rows) {
                row[1] = "";
            }
        }
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(window.status_part(3), c.chapter_status) << c.name;
        // Even when no chapter is found, the caption, the edit fields and the done status are
        // still set.
        EXPECT_EQ(window.status_part(1), "章节获取完成") << c.name;
        EXPECT_EQ(window.caption(), "《书》的详情") << c.name;
        EXPECT_EQ(window.edit_text(DetailsEdit::author), "人") << c.name;
    }
}

// The chapter list comes only after more than 20 MiB of filler, so the listing must scan the whole
// page and not a fixed-size prefix of it.
TEST(CatalogueWorker, ListsTheChaptersAfterTwentyMegabytesOfOtherMarkup) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the test is skipped, as its message says.
    GTEST_SKIP() << "one thread only; bounds are checked by the AddressSanitizer run";
#endif
    test_support::CannedSite canned;
    std::string page;
    // Each filler block is 3 + 1000 + 4 + 2 = 1009 bytes, so the loop adds 20785 blocks
    // (20,972,065 bytes) before it reaches 20 × 1024 × 1024 = 20,971,520.
    const std::string filler = "<p>" + std::string(1000, 'x') + "</p>\r\n";
    while (page.size() < 20u * 1024 * 1024) {
        page += filler;
    }
    page +=
        gbk("<dd><a href=\"/1.html\">第一章</a></dd>\r\n<dd><a href=\"/2.html\">第二章</a></dd>");
    canned.set_page("/book/", page);
    SharedState state;
    state.append_result({canned.base_url() + "/book/", gbk("书"), gbk("人"), gbk("类")});
    test_support::RecordingDetailsWindow window(0);
    run_catalogue(state, window, test_support::addresses_for(canned.host()));
    EXPECT_EQ(window.rows(), (std::vector<std::vector<std::string>>{
                                 {"1", "第一章", canned.base_url() + "/1.html"},
                                 {"2", "第二章", canned.base_url() + "/2.html"}}));
    EXPECT_EQ(window.status_part(1), "章节获取完成");
}

TEST(CatalogueWorker, AnUnreachableBookPageStillShowsTheHit) {
    // The hit's address points at a port that refuses connections, so fetching the book page
    // fails.
    const test::ClosedPort refusing;
    SharedState state;
    state.append_result({refusing.url("/book/1/"), gbk("书名"), gbk("作者"), gbk("类型")});
    test_support::RecordingDetailsWindow window(0);
    run_catalogue(state, window, test_support::addresses_for(refusing.host()));
    // A failed fetch still shows the caption and the three edit fields and then ends with the done
    // status, with no row calls in between.
    EXPECT_EQ(window.calls(), (std::vector<std::string>{
                                  "status 1 获取章节中...", "read selected hit",
                                  "caption 《书名》的详情", "edit title 书名", "edit genre 类型",
                                  "edit author 作者", "status 1 章节获取完成"}));
}

TEST(CatalogueWorker, WithoutAHitEndsAtOnceAndFetchesNothing) {
    test_support::CannedSite canned;
    // Each pair is (selected index, number of hits): no selection, one past the end, an empty
    // state, and a negative index other than -1. None of them selects a hit.
    const std::pair<int, std::size_t> cases[] = {{-1, 3}, {3, 3}, {0, 0}, {-2, 1}};
    for (const auto& [selected, entries] : cases) {
        SharedState state;
        for (std::size_t i = 0; i < entries; ++i) {
            state.append_result({canned.base_url() + "/book/", "t", "a", "g"});
        }
        test_support::RecordingDetailsWindow window(selected);
        run_catalogue(state, window, test_support::addresses_for(canned.host()));
        EXPECT_EQ(window.calls(),
                  (std::vector<std::string>{"status 1 获取章节中...", "read selected hit",
                                            "status 1 章节获取完成"}))
            << "row " << selected << " of " << entries;
        // A run with no hit leaves the state's hits as they were.
        EXPECT_EQ(state.result_count(), entries);
    }
    // Checked once after all four cases: none of them sent a request.
    EXPECT_TRUE(canned.requests().empty());
}

TEST(CatalogueWorker, AClosedWindowAbortsTheTransferAndGetsNothingMore) {
    test_support::CannedSite canned;
    // hold keeps the /book/ request unanswered until release_held is called.
    canned.hold("/book/");
    SharedState state;
    state.append_result({canned.base_url() + "/book/", gbk("书"), gbk("人"), gbk("类")});
    test_support::RecordingDetailsWindow window(0);
    const SiteAddresses site = test_support::addresses_for(canned.host());

    // The worker gets the Worker's own stop token, so request_stop reaches catalogue_worker while
    // its fetch is still waiting.
    worker::Worker worker(
        [&](worker::StopToken stop) { catalogue_worker(state, window, site, kNoPause, stop); });
    // Closing only after the request has arrived makes sure the close and the stop hit a transfer
    // that is already under way.
    ASSERT_TRUE(canned.wait_for_request("/book/", 10s));
    window.close();
    worker.request_stop();
    // The held request never answers: only an aborted transfer lets the worker end.
    EXPECT_TRUE(worker.wait_until_finished(10s));
    // Releasing the held request only after the worker has finished shows the worker did not need
    // the reply in order to end.
    canned.release_held();
    worker.join();
    EXPECT_EQ(window.calls_after_close(), 0);
    // The caption is the last call, so the caption is set before the book page is fetched, and the
    // edit fields and rows never arrive.
    EXPECT_EQ(window.calls().back(), "caption 《书》的详情");
}

TEST(CatalogueWorker, AWindowClosedWhileListingStopsTheListing) {
    auto& site = test_support::sample_site();
    SharedState state;
    state.append_result(entry_for(*site.library().find(1)));
    test_support::RecordingDetailsWindow window(0);
    // A stop source of the test's own, so the stop can be requested from inside the row callback
    // on the same thread.
    std::stop_source gone;
    window.on_chapter_row_added([&](int row) {
        // When row index 99 is added, the window is closed and the stop is requested together, so
        // exactly 100 rows exist.
        if (row == 99) {
            window.close();
            gone.request_stop();
        }
    });
    catalogue_worker(state, window, test_support::sample_addresses(), kNoPause, gone.get_token());
    EXPECT_EQ(window.rows().size(), 100u);
    // The row's two cells and its status text were asked for before the worker looked.
    EXPECT_LE(window.calls_after_close(), 3);
}

}  // namespace
}  // namespace vardelle::scrape
