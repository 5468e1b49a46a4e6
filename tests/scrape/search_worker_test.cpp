/*
 * Runs search_worker start to finish on the calling thread, against either a canned server or the
 * sample site, and checks what it does to the recording window and to SharedState. Each run builds
 * its query from the window's keyword and the state's current page, fetches the result page, and
 * lists its hits as window rows and as state entries. The page count and hit total are set only on
 * page 1, or reset when the fetch fails. The cases cover the exact call order, URL escaping, the
 * page-count rule, one run replacing the previous one's hits, malformed or huge pages, and a
 * refused connection.
 */
#include "scrape/search_worker.h"

#include <gtest/gtest.h>

#include <chrono>

#include "canned_site.h"
#include "recording_search_window.h"
#include "scrape/shared_state.h"
#include "test_sites.h"
#include "tests/support/closed_port.h"
#include "tools/sample_site/site_pages.h"
#include "worker/search_run_stop.h"

namespace vardelle::scrape {
namespace {

using test_support::gbk;
using test_support::utf8;
// The zero delay passed to every run.
constexpr std::chrono::milliseconds kNoPause{0};
// The value each request is expected to carry in its s= parameter.
constexpr const char* kEngineId = "30715847219033458120";

// One search run to its end, as the worker thread would do it.
void run_search(SharedState& state, test_support::RecordingSearchWindow& window,
                const SiteAddresses& site) {
    // A fresh stop object that nothing signals, so the run always goes to its end.
    worker::SearchRunStop stop;
    search_worker(state, window, site, kNoPause, stop);
}

// Pulls one field from every result through a pointer to member, converted to UTF-8 for
// comparison, for example &ResultEntry::author.
std::vector<std::string> utf8_entries(const SharedState& state, std::string ResultEntry::*field) {
    std::vector<std::string> texts;
    for (const ResultEntry& entry : state.results()) {
        texts.push_back(utf8(entry.*field));
    }
    return texts;
}

TEST(SearchWorker, ListsAHandWrittenResultPageStepByStep) {
    test_support::CannedSite canned;
    canned.set_page("/cse/search", test_support::page_file("search_page.html"));
    SharedState state;
    state.set_current_page(1);
    test_support::RecordingSearchWindow window("雾港");
    run_search(state, window, test_support::addresses_for(canned.host()));

    // Status parts 3, 7 and 5 are written before any row. Each row is counted, added under its
    // 1-based number, then filled in cells 1 to 4 at its 0-based index. The "&amp;" in the third
    // title is passed through as it stands.
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"button off",
                                                        "clear rows",
                                                        "status 1 搜索中..",
                                                        "read keyword",
                                                        "status 3 123",
                                                        "status 7 1234",
                                                        "status 5 1",
                                                        "count rows",
                                                        "add row 1",
                                                        "cell 0 1 雾港纪事",
                                                        "cell 0 2 林澈",
                                                        "cell 0 3 2024-03-01",
                                                        "cell 0 4 第五章 灯塔",
                                                        "count rows",
                                                        "add row 2",
                                                        "cell 1 1 Kobrith的旧地图",
                                                        "cell 1 2 Kobrith",
                                                        "cell 1 3 2023-11-20",
                                                        "cell 1 4 第一百零八章 归途",
                                                        "count rows",
                                                        "add row 3",
                                                        "cell 2 1 长夜&amp;灯火",
                                                        "cell 2 2 沈知秋",
                                                        "cell 2 3 2022-07-15",
                                                        "cell 2 4 后记",
                                                        "status 1 搜索完成",
                                                        "button on"}));
    // The state keeps URL, title, author and genre in GBK form. The genre is stored even though
    // the window never shows it.
    EXPECT_EQ(
        state.results(),
        (std::vector<ResultEntry>{
            {"http://www.vardelle.example/book/7/", gbk("雾港纪事"), gbk("林澈"), gbk("都市小说")},
            {"http://www.vardelle.example/book/12/", gbk("Kobrith的旧地图"), "Kobrith",
             gbk("玄幻小说")},
            {"http://www.vardelle.example/book/31/", gbk("长夜&amp;灯火"), gbk("沈知秋"),
             gbk("历史小说")},
        }));
    EXPECT_EQ(state.page_count(), 123);
    // The keyword is kept percent-escaped, one escape per byte.
    EXPECT_EQ(state.search_keyword(), "%E9%9B%BE%E6%B8%AF");
    // Exactly one request is made, carrying p from the current page, the engine id as s, and
    // entry=1.
    EXPECT_EQ(canned.requests(),
              (std::vector<std::string>{std::string("/cse/search?q=%E9%9B%BE%E6%B8%AF&p=1&s=") +
                                        kEngineId + "&entry=1"}));
}

TEST(SearchWorker, ListsTheFirstPageStepByStep) {
    auto& site = test_support::sample_site();
    SharedState state;
    state.set_current_page(1);
    test_support::RecordingSearchWindow window("Kobrith");
    run_search(state, window, test_support::sample_addresses());

    // The expected calls are built from the library's own search, so the sample data defines the
    // first ten rows.
    const auto books = site.library().search("Kobrith");
    std::vector<std::string> expected = {
        "button off", "clear rows",  "status 1 搜索中..", "read keyword",
        "status 3 2", "status 7 25", "status 5 1",
    };
    std::vector<ResultEntry> expected_entries;
    for (int row = 0; row < 10; ++row) {
        const auto& book = *books[static_cast<std::size_t>(row)];
        const std::string r = std::to_string(row);
        expected.insert(
            expected.end(),
            {"count rows", "add row " + std::to_string(row + 1), "cell " + r + " 1 " + book.title,
             "cell " + r + " 2 " + book.author, "cell " + r + " 3 " + book.update_time,
             "cell " + r + " 4 " + site.library().chapter_name(book, book.chapter_count)});
        // The URL is the base URL, "/book/", the book id and a trailing slash.
        expected_entries.push_back({gbk(site.base_url() + "/book/" + std::to_string(book.id) + "/"),
                                    gbk(book.title), gbk(book.author), gbk(book.category)});
    }
    expected.insert(expected.end(), {"status 1 搜索完成", "button on"});

    EXPECT_EQ(window.calls(), expected);
    EXPECT_EQ(state.results(), expected_entries);
    EXPECT_EQ(state.page_count(), 2);
    EXPECT_EQ(state.current_page(), 1);
    // Letters are escaped too; every byte becomes a %XX pair.
    EXPECT_EQ(state.search_keyword(), "%4B%6F%62%72%69%74%68");
    EXPECT_EQ(site.search_requests().back(),
              std::string("/cse/search?q=%4B%6F%62%72%69%74%68&p=1&s=") + kEngineId + "&entry=1");
}

// One URL case: a label for failure messages, the keyword and page to search with, and the query
// text the request must contain.
struct UrlCase {
    const char* name;
    const char* keyword;
    std::int32_t page;
    std::string query;
};

TEST(SearchWorker, BuildsTheSearchUrlFromKeywordAndPage) {
    // Every byte is escaped, letters and spaces included: "a b" becomes %61%20%62. An empty
    // keyword leaves q empty, and pages 0 and -1 are sent as they are.
    const UrlCase cases[] = {
        {"Chinese keyword", "小说", 1, "q=%E5%B0%8F%E8%AF%B4&p=1"},
        {"empty keyword", "", 1, "q=&p=1"},
        {"space and letters", "a b", 2, "q=%61%20%62&p=2"},
        {"page zero", "Kobrith", 0, "q=%4B%6F%62%72%69%74%68&p=0"},
        {"negative page", "Kobrith", -1, "q=%4B%6F%62%72%69%74%68&p=-1"},
    };
    test_support::CannedSite canned;
    // One server serves every case, so each case checks the last request recorded.
    for (const UrlCase& c : cases) {
        SharedState state;
        state.set_current_page(c.page);
        test_support::RecordingSearchWindow window(c.keyword);
        run_search(state, window, test_support::addresses_for(canned.host()));
        ASSERT_FALSE(canned.requests().empty()) << c.name;
        EXPECT_EQ(canned.requests().back(),
                  "/cse/search?" + c.query + "&s=" + kEngineId + "&entry=1")
            << c.name;
    }
}

// One keyword with the hit total and page count it must report, and the number of rows it must
// list.
struct CountCase {
    const char* keyword;
    const char* hits;
    const char* pages;
    std::size_t rows;
};

TEST(SearchWorker, FirstPageSetsThePageCountFromTheReportedHits) {
    // The page count is the hit total divided by ten and rounded down: 1234 gives 123, 25 gives 2,
    // 9 gives 0. Rows stop at ten per page.
    const CountCase cases[] = {
        {"纪事", "1234", "123", 10},
        {"Kobrith", "25", "2", 10},
        {"九歌", "9", "0", 9},
        {"无此书名", "0", "0", 0},
    };
    for (const CountCase& c : cases) {
        SharedState state;
        state.set_current_page(1);
        test_support::RecordingSearchWindow window(c.keyword);
        run_search(state, window, test_support::sample_addresses());
        EXPECT_EQ(window.status_part(7), c.hits) << c.keyword;
        EXPECT_EQ(window.status_part(3), c.pages) << c.keyword;
        EXPECT_EQ(std::to_string(state.page_count()), c.pages) << c.keyword;
        EXPECT_EQ(window.rows().size(), c.rows) << c.keyword;
        EXPECT_EQ(state.result_count(), c.rows) << c.keyword;
        EXPECT_EQ(window.status_part(1), "搜索完成") << c.keyword;
    }
}

TEST(SearchWorker, OtherPagesLeaveThePageCountAsItWas) {
    // Pairs of page number and expected row count. With 25 hits, page 3 lists 5 and page 4 lists
    // none. Pages 0 and -1 list a full ten.
    const std::pair<std::int32_t, std::size_t> pages[] = {{0, 10}, {-1, 10}, {3, 5}, {4, 0}};
    for (const auto& [page, rows] : pages) {
        SharedState state;
        // Preset values that a run on a page other than 1 must leave as they are, both in the
        // state and in status parts 3 and 7.
        state.set_page_count(77);
        state.set_current_page(page);
        test_support::RecordingSearchWindow window("Kobrith");
        window.set_status_text(3, "77");
        window.set_status_text(7, "770");
        run_search(state, window, test_support::sample_addresses());
        EXPECT_EQ(state.page_count(), 77) << page;
        EXPECT_EQ(window.status_part(3), "77") << page;
        EXPECT_EQ(window.status_part(7), "770") << page;
        EXPECT_EQ(window.status_part(5), std::to_string(page)) << page;
        ASSERT_EQ(window.rows().size(), rows) << page;
        for (std::size_t i = 0; i < rows; ++i) {
            // Row numbers restart at 1 on every page, whatever page is listed.
            EXPECT_EQ(window.rows()[i][0], std::to_string(i + 1));
        }
    }
}

TEST(SearchWorker, ASecondRunReplacesTheFirstRunsHits) {
    SharedState state;
    state.set_current_page(1);
    test_support::RecordingSearchWindow window("Kobrith");
    run_search(state, window, test_support::sample_addresses());
    window.set_keyword("雾港");
    run_search(state, window, test_support::sample_addresses());
    const auto rows = window.rows();
    // The second keyword's single hit replaces all ten rows from the first run.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[0][1], "雾港夜航");
    EXPECT_EQ(utf8_entries(state, &ResultEntry::title), std::vector<std::string>{"雾港夜航"});
    // The second run was also on page 1, so its one hit resets the page count to 1 / 10 = 0.
    EXPECT_EQ(state.page_count(), 0);
}

// Result pages the sample site never serves, each with what a run makes of it.
struct BadPageCase {
    const char* name;
    std::string body;  // as served
    std::size_t rows;
    const char* hits;  // status part 7
};

// Renders a search page with `hits` made-up books numbered from 1. A nullopt total leaves the
// total line out.
std::string page_with_hits(int hits, std::optional<std::string> total) {
    sample_site::SearchPage page{"kw", std::move(total), {}};
    for (int n = 1; n <= hits; ++n) {
        const std::string id = std::to_string(n);
        page.hits.push_back({"http://b/" + id + "/", "书" + id, "作者" + id, "类" + id,
                             "2026-01-01", "章" + id, "http://b/" + id + "/1.html"});
    }
    return sample_site::render_search_page(page);
}

TEST(SearchWorker, EndsEveryRunOnBadPagesWithoutStrayRows) {
    std::string missing_author = page_with_hits(10, "10");
    {
        sample_site::SearchPage page{"kw", "10", {}};
        for (int n = 1; n <= 10; ++n) {
            const std::string id = std::to_string(n);
            page.hits.push_back({"http://b/" + id + "/", "书" + id,
                                 n == 5 ? std::nullopt : std::optional<std::string>("作者" + id),
                                 "类" + id, "2026-01-01", "章" + id, "http://b/1.html"});
        }
        missing_author = sample_site::render_search_page(page);
    }
    std::string zero_byte = page_with_hits(3, "3");
    // Finds the first result item after "书1", which is the second hit, and puts a zero byte in
    // front of it. The run must then list only the first hit while still reporting a total of 3.
    zero_byte.insert(zero_byte.find("<div class=\"result-item", zero_byte.find("书1")),
                     std::string(1, '\0'));
    std::string invalid = page_with_hits(2, "2");
    // "书2" is four bytes in UTF-8 (three for the character, one for the digit); they are swapped
    // for three bytes that are not valid UTF-8.
    invalid.replace(invalid.find("书2"), 4, "\xFF\xFE\xC0");

    // Whatever the page, each run must end with the finished status and the search button on. A
    // page without a total line still lists its three hits but reports 0.
    const BadPageCase cases[] = {
        {"an author missing in the middle", missing_author, 10, "10"},
        {"a zero byte after the first hit", zero_byte, 1, "3"},
        {"bytes that are not UTF-8", invalid, 2, "2"},
        {"an empty body", "", 0, "0"},
        {"no total line", page_with_hits(3, std::nullopt), 3, "0"},
    };
    test_support::CannedSite canned;
    for (const BadPageCase& c : cases) {
        canned.set_page("/cse/search", c.body);
        SharedState state;
        state.set_current_page(1);
        test_support::RecordingSearchWindow window("kw");
        run_search(state, window, test_support::addresses_for(canned.host()));
        EXPECT_EQ(window.rows().size(), c.rows) << c.name;
        EXPECT_EQ(state.result_count(), c.rows) << c.name;
        EXPECT_EQ(window.status_part(7), c.hits) << c.name;
        EXPECT_EQ(window.status_part(1), "搜索完成") << c.name;
        EXPECT_TRUE(window.search_button_enabled()) << c.name;
    }

    canned.set_page("/cse/search", missing_author);
    SharedState state;
    state.set_current_page(1);
    test_support::RecordingSearchWindow window("kw");
    run_search(state, window, test_support::addresses_for(canned.host()));
    const auto authors = utf8_entries(state, &ResultEntry::author);
    // The missing author comes out as an empty string at index 4, in the state and in window
    // column 2 alike.
    ASSERT_EQ(authors.size(), 10u);
    for (std::size_t i = 0; i < authors.size(); ++i) {
        const std::string expected = i == 4 ? "" : "作者" + std::to_string(i + 1);
        EXPECT_EQ(authors[i], expected);
        EXPECT_EQ(window.rows()[i][2], expected);
    }

    // The state and window from the previous run are reused; the unreadable title must start with
    // "?" in row 1.
    canned.set_page("/cse/search", invalid);
    run_search(state, window, test_support::addresses_for(canned.host()));
    EXPECT_EQ(window.rows()[1][1].substr(0, 1), "?");
}

TEST(SearchWorker, ReadsAHitsPageBehindTwentyMegabytes) {
#if defined(__SANITIZE_THREAD__)
    // This case is skipped under ThreadSanitizer.
    GTEST_SKIP() << "one thread only; bounds are checked by the AddressSanitizer run";
#endif
    test_support::CannedSite canned;
    // The 20 MiB run of 'x' and a CRLF come before the page itself. The total "1,000" must be read
    // as 1000, which gives a page count of 100.
    canned.set_page("/cse/search",
                    std::string(20 * 1024 * 1024, 'x') + "\r\n" + page_with_hits(10, "1,000"));
    SharedState state;
    state.set_current_page(1);
    test_support::RecordingSearchWindow window("kw");
    run_search(state, window, test_support::addresses_for(canned.host()));
    ASSERT_EQ(window.rows().size(), 10u);
    EXPECT_EQ(window.rows()[9][1], "书10");
    EXPECT_EQ(window.status_part(7), "1000");
    EXPECT_EQ(window.status_part(3), "100");
    EXPECT_EQ(window.status_part(1), "搜索完成");
}

TEST(SearchWorker, AFailedFetchEndsWithAnEmptyList) {
    SharedState state;
    state.set_current_page(1);
    // A preset page count that the failed fetch must reset to 0.
    state.set_page_count(5);
    test_support::RecordingSearchWindow window("Kobrith");
    const test::ClosedPort refusing;
    run_search(state, window, test_support::addresses_for(refusing.host()));
    EXPECT_TRUE(window.rows().empty());
    EXPECT_EQ(state.result_count(), 0u);
    EXPECT_EQ(state.page_count(), 0);
    EXPECT_EQ(window.status_part(3), "0");
    EXPECT_EQ(window.status_part(7), "0");
    // The failed run still ends by turning the search button back on, as its last call.
    EXPECT_EQ(window.calls().back(), "button on");
}

}  // namespace
}  // namespace vardelle::scrape
