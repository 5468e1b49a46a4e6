/*
 * Tests the search-page scraper. It checks the exact size of each field expression, and reading
 * hits and the reported total from a hand-written page and from pages the sample site renders. It
 * also checks how hits and their fields pair up when fields are missing, repeated, preceded by
 * stray text or broken by bytes that are not GBK. Pages are built in UTF-8 and converted with
 * gbk() before scraping. Scraped fields are GBK, so each comparison converts one side.
 * numbered_hit, page_of and expected_hit build a page of n distinct hits and the result each hit
 * should scrape to.
 */
#include "scrape/search_results.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "test_sites.h"
#include "text/codepage.h"
#include "text/regex_object.h"
#include "tools/sample_site/site_pages.h"

namespace vardelle::scrape {
namespace {

using sample_site::SearchPage;
using sample_site::SearchPageHit;
using test_support::gbk;
using test_support::utf8;

// Pairs a name for failure messages with a getter for one expression and that expression's
// expected length in bytes.
struct ExpressionCase {
    const char* name;
    const std::string& (*expression)();
    std::size_t bytes;
};

TEST(SearchExpressions, HaveTheirExactByteCounts) {
    const ExpressionCase cases[] = {
        {"title", search_title_expression, 95},        {"author", search_author_expression, 242},
        {"category", search_category_expression, 132}, {"update", search_update_expression, 106},
        {"latest", search_latest_expression, 174},     {"total", search_total_expression, 63},
    };
    for (const ExpressionCase& c : cases) {
        EXPECT_EQ(c.expression().size(), c.bytes) << c.name;
        text::RegexObject regex;
        // Creating the regex over an empty subject checks only that the engine compiles the
        // expression.
        EXPECT_TRUE(regex.create(c.expression(), "")) << c.name << " is rejected by the engine";
    }
    // Byte counts alone do not show where the edge bytes are. So the carriage return that ends the
    // author expression and the space that starts the total expression are checked by position.
    EXPECT_EQ(search_author_expression().back(), '\r');
    EXPECT_EQ(search_total_expression().front(), ' ');
}

SearchPageHit numbered_hit(int n) {
    // The day is n % 9 + 1, so it stays one digit from 1 to 9: hit 9 gets 2026-11-01.
    const std::string id = std::to_string(n);
    return {"http://www.vardelle.example/book/" + id + "/",
            "书名" + id,
            "作者" + id,
            "类型" + id,
            "2026-11-0" + std::to_string(n % 9 + 1) + " 10:00",
            "第" + id + "章",
            "http://www.vardelle.example/book/" + id + "/9.html"};
}

// The total line defaults to "10"; std::nullopt renders a page without one.
SearchPage page_of(int hits, std::optional<std::string> total = "10") {
    SearchPage page{"kw", std::move(total), {}};
    for (int n = 1; n <= hits; ++n) {
        page.hits.push_back(numbered_hit(n));
    }
    return page;
}

// An absent optional field scrapes to an empty string, and every field comes back as GBK bytes.
SearchHit expected_hit(const SearchPageHit& hit) {
    return {gbk(hit.url),
            gbk(hit.title),
            gbk(hit.author.value_or("")),
            gbk(hit.category.value_or("")),
            gbk(hit.update_time.value_or("")),
            gbk(hit.latest_chapter.value_or(""))};
}

// A result page written by hand in the site-search service's shape (UTF-8, as served).
TEST(SearchPageScraping, ReadsEveryFieldOfAHandWrittenPage) {
    // The file is read as UTF-8 and converted to GBK, the encoding the scraper reads.
    const std::string page = gbk(test_support::page_file("search_page.html"));
    const std::vector<SearchHit> hits = scrape_search_hits(page);
    const std::vector<SearchHit> expected = {
        {"http://www.vardelle.example/book/7/", "雾港纪事", "林澈", "都市小说", "2024-03-01",
         "第五章 灯塔"},
        {"http://www.vardelle.example/book/12/", "Kobrith的旧地图", "Kobrith", "玄幻小说",
         "2023-11-20", "第一百零八章 归途"},
        // Entities stay as written.
        {"http://www.vardelle.example/book/31/", "长夜&amp;灯火", "沈知秋", "历史小说",
         "2022-07-15", "后记"},
    };
    ASSERT_EQ(hits.size(), expected.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const SearchHit& hit = hits[i];
        EXPECT_EQ((SearchHit{utf8(hit.url), utf8(hit.title), utf8(hit.author), utf8(hit.category),
                             utf8(hit.update_time), utf8(hit.latest_chapter)}),
                  expected[i])
            << "hit " << i;
    }
    // The reported total of 1234 gives 123 pages: ten hits a page, rounded down.
    EXPECT_EQ(scrape_hit_count(page), 1234);
    EXPECT_EQ(page_count_for(scrape_hit_count(page)), 123);
}

TEST(SearchPageScraping, ReadsEveryFieldOfTheSampleSitesPage) {
    const auto& site = test_support::sample_site();
    const std::string page = gbk(site.search_page("Kobrith", 1));
    const std::vector<SearchHit> hits = scrape_search_hits(page);
    const auto books = site.library().search("Kobrith");
    // The first page shows 10 of the 25 books the keyword finds, in library search order.
    ASSERT_EQ(hits.size(), 10u);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const auto& book = *books[i];
        EXPECT_EQ(utf8(hits[i].url), site.base_url() + "/book/" + std::to_string(book.id) + "/");
        EXPECT_EQ(utf8(hits[i].title), book.title);
        EXPECT_EQ(utf8(hits[i].author), book.author);
        EXPECT_EQ(utf8(hits[i].category), book.category);
        EXPECT_EQ(utf8(hits[i].update_time), book.update_time);
        // The latest chapter is the book's last one, numbered chapter_count.
        EXPECT_EQ(utf8(hits[i].latest_chapter),
                  site.library().chapter_name(book, book.chapter_count));
    }
    EXPECT_EQ(scrape_hit_count(page), 25);
}

struct MissingFieldCase {
    const char* name;
    std::optional<std::string> SearchPageHit::*field;
    std::string SearchHit::*scraped;
    int hit;  // from 0
};

TEST(SearchPageScraping, AMissingFieldLeavesOnlyItsOwnHitEmpty) {
    const MissingFieldCase cases[] = {
        {"author of a middle hit", &SearchPageHit::author, &SearchHit::author, 4},
        {"category of a middle hit", &SearchPageHit::category, &SearchHit::category, 4},
        {"update of a middle hit", &SearchPageHit::update_time, &SearchHit::update_time, 4},
        {"latest of a middle hit", &SearchPageHit::latest_chapter, &SearchHit::latest_chapter, 4},
        {"author of the first hit", &SearchPageHit::author, &SearchHit::author, 0},
        {"author of the last hit", &SearchPageHit::author, &SearchHit::author, 9},
        {"latest of the last hit", &SearchPageHit::latest_chapter, &SearchHit::latest_chapter, 9},
    };
    for (const MissingFieldCase& c : cases) {
        SearchPage page = page_of(10);
        // Each case starts from a fresh page of ten distinct hits and removes one field from one
        // hit through the member pointers.
        page.hits[static_cast<std::size_t>(c.hit)].*c.field = std::nullopt;
        const std::vector<SearchHit> hits =
            scrape_search_hits(gbk(sample_site::render_search_page(page)));
        ASSERT_EQ(hits.size(), 10u) << c.name;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            // Every hit, the neighbours included, must still equal its expected fields, so a
            // missing field may not shift later fields onto earlier hits.
            EXPECT_EQ(hits[i], expected_hit(page.hits[i])) << c.name << ", hit " << i;
        }
        EXPECT_EQ(hits[static_cast<std::size_t>(c.hit)].*c.scraped, "") << c.name;
    }
}

TEST(SearchPageScraping, HitsWithTheSameFieldTextsStillPairByPlace) {
    SearchPage page = page_of(10);
    for (SearchPageHit& hit : page.hits) {
        // Identical author and category texts rule out pairing by text. The long title makes byte
        // offsets and character offsets differ widely.
        hit.title += std::string("一个很长很长的中文书名让字节位置和字符位置相差很远");
        hit.author = "同名作者";
        hit.category = "同类";
    }
    // Hit 3 lacks its author and hit 6 its category, so each field list is one entry short at a
    // different place.
    page.hits[3].author = std::nullopt;
    page.hits[6].category = std::nullopt;
    const std::vector<SearchHit> hits =
        scrape_search_hits(gbk(sample_site::render_search_page(page)));
    ASSERT_EQ(hits.size(), 10u);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i], expected_hit(page.hits[i])) << "hit " << i;
    }
}

TEST(SearchPageScraping, BytesThatAreNotGbkDoNotMovePairing) {
    SearchPage page = page_of(4);
    page.hits[1].author = std::nullopt;
    std::string html = gbk(sample_site::render_search_page(page));
    // A lone lead byte inside the first title, as a broken page may carry.
    html.insert(html.find(gbk("书名1")), "\xFF");
    // The lone 0xFF must not move pairing: hit 1 alone lacks an author, and the other hits keep
    // theirs.
    const std::vector<SearchHit> hits = scrape_search_hits(html);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(utf8(hits[0].author), "作者1");
    EXPECT_EQ(hits[1].author, "");
    EXPECT_EQ(utf8(hits[2].author), "作者3");
    EXPECT_EQ(utf8(hits[3].author), "作者4");
}

TEST(SearchPageScraping, FieldsBeforeTheFirstTitleBelongToNoHit) {
    SearchPage page = page_of(2);
    page.hits[0].author = std::nullopt;
    std::string html = sample_site::render_search_page(page);
    // A stray author block is placed before the first title anchor in the UTF-8 page. Hit 0 has no
    // author of its own, so it must stay empty rather than take this one.
    const std::string stray_author = "作者：</span>\r\n" + std::string(60, ' ') + "<span>\r\n" +
                                     std::string(76, ' ') + "无主\r\n" + std::string(68, ' ') +
                                     "</span>\r\n";
    html.insert(html.find("<a cpos=\"title\""), stray_author);
    const std::vector<SearchHit> hits = scrape_search_hits(gbk(html));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].author, "");
    EXPECT_EQ(utf8(hits[1].author), "作者2");
}

TEST(SearchPageScraping, PagesWithoutHitsGiveNone) {
    // The binary case passes its length, 13, so the string keeps the bytes after its embedded
    // zero.
    const std::pair<const char*, std::string> cases[] = {
        {"empty page", ""},
        {"only the total line", gbk(sample_site::render_search_page(page_of(0, "0")))},
        {"another layout", gbk("<html><body><p>作者：没有</p></body></html>")},
        {"binary noise", std::string("\x81\xff\xfe\x00\x80\x80<a cpos=", 13)},
    };
    for (const auto& [name, page] : cases) {
        EXPECT_TRUE(scrape_search_hits(page).empty()) << name;
    }
}

struct CountCase {
    const char* name;
    std::optional<std::string> total_text;
    std::int32_t hits;
    std::int32_t pages;
};

TEST(SearchPageScraping, ReadsTheReportedCountAndDerivesThePages) {
    // Full-width digits count as digits, as "２５" shows, but the full-width comma does not. So
    // "１，２３４" stops after its first digit and gives 1 hit and 0 pages. A word before the digits
    // gives 0, as does a page with no total line.
    const CountCase cases[] = {
        {"thousands separator", "1,234", 1234, 123},
        {"two pages and a half", "25", 25, 2},
        {"less than a page", "9", 9, 0},
        {"exactly ten", "10", 10, 1},
        {"nothing found", "0", 0, 0},
        {"millions", "12,345,678", 12345678, 1234567},
        {"full-width comma is not removed", "１，２３４", 1, 0},
        {"full-width digits without separator", "２５", 25, 2},
        {"a word before the digits", "约1,234", 0, 0},
        {"no total line", std::nullopt, 0, 0},
    };
    for (const CountCase& c : cases) {
        const std::string page = gbk(sample_site::render_search_page(page_of(3, c.total_text)));
        EXPECT_EQ(scrape_hit_count(page), c.hits) << c.name;
        // Pages are derived from the scraped count, not from the three hits on the page.
        EXPECT_EQ(page_count_for(scrape_hit_count(page)), c.pages) << c.name;
    }
}

}  // namespace
}  // namespace vardelle::scrape
