/*
 * Checks the sample site that the scraper tests use. It covers number formatting and how many
 * books its keywords find. It checks the exact shape of the GBK book and chapter pages, fetched
 * over HTTP through net::web_fetch. It also checks how the serial book changes between editions
 * and how a state file carries the edition from one run to the next.
 */
#include "tools/sample_site/sample_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "net/web_fetch.h"
#include "scrape/chapter_catalogue.h"
#include "test_sites.h"
#include "text/gbk_text.h"
#include "tests/support/temp_folder.h"
#include "tools/sample_site/site_pages.h"

namespace vardelle::sample_site {
namespace {

using scrape::test_support::gbk;
using scrape::test_support::utf8;

TEST(SampleSite, WritesCountsWithThousandsSeparators) {
    // Digits are grouped in threes counted from the right, with the sign kept in front: -1234
    // gives "-1,234". Values under 1000 get no comma.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {9, "9"},
        {999, "999"},
        {1000, "1,000"},
        {1234, "1,234"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {-1234, "-1,234"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(with_thousands_separators(value), text);
    }
}

TEST(SampleSite, ItsKeywordsFindKnownNumbersOfBooks) {
    const SampleLibrary& library = scrape::test_support::sample_site().library();
    // Matching of the Latin keyword ignores case, and an empty keyword finds nothing rather than
    // everything.
    const std::pair<const char*, std::size_t> cases[] = {
        {"纪事", 1234}, {"Kobrith", 25}, {"kobrith", 25}, {"九歌", 9},
        {"雾港", 1},    {"苏晚", 1},     {"", 0},         {"无此书名", 0},
    };
    for (const auto& [keyword, books] : cases) {
        EXPECT_EQ(library.search(keyword).size(), books) << keyword;
    }
    ASSERT_NE(library.find(1), nullptr);
    EXPECT_GT(library.find(1)->chapter_count, 2000);
}

TEST(SampleSite, ServesGbkBookPagesWithOneEntryALine) {
    auto& site = scrape::test_support::sample_site();
    const std::string page = net::web_fetch(site.base_url() + "/book/3/");
    const Book& book = *site.library().find(3);
    // Lines are split on CRLF, so each chapter entry must sit alone on its line.
    const auto lines = text::text_split(page, "\r\n");
    int entries = 0;
    for (const std::string& line : lines) {
        // rfind at position 0 tests for the prefix. The last nine bytes of each entry are its
        // closing tags, and the nth entry links to /book/3/n.html.
        if (line.rfind("<dd>", 0) == 0) {
            ++entries;
            EXPECT_EQ(line.substr(line.size() - 9), "</a></dd>");
            EXPECT_EQ(line, gbk("<dd><a href=\"/book/3/" + std::to_string(entries) + ".html\">" +
                                site.library().chapter_name(book, entries) + "</a></dd>"));
        }
    }
    EXPECT_EQ(entries, book.chapter_count);
}

TEST(SampleSite, ServesChapterPagesWithTheContentBlockBeforeAScript) {
    auto& site = scrape::test_support::sample_site();
    const std::string page = utf8(net::web_fetch(site.base_url() + "/book/2/1.html"));
    // The content block opens with four non-breaking spaces of indent and closes right before a
    // script on the next line.
    const auto open = page.find("<div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;");
    const auto close = page.find("</div>\r\n<script>", open);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_NE(page.find("<br />\r\n<br />&nbsp;&nbsp;&nbsp;&nbsp;", open), std::string::npos);
    // A chapter past the end and an unknown book both give an empty body.
    EXPECT_EQ(net::web_fetch(site.base_url() + "/book/2/99.html"), "");
    EXPECT_EQ(net::web_fetch(site.base_url() + "/book/77777/"), "");
}

// The serial changes from edition to edition as its comment says, and a run starts past
// the last edition the run before it served.
TEST(SampleSiteSerial, ChangesFromEditionToEditionAndGoesOnFromRunToRun) {
    // Lists the serial book's chapter names in UTF-8, as the catalogue scraper reads them from the
    // book page.
    const auto names = [](const SampleSite& site) {
        std::vector<std::string> listed;
        const std::string page = site.book_page(SampleLibrary::kSerialBook);
        for (const scrape::ChapterEntry& entry : scrape::scrape_chapter_entries(page)) {
            listed.push_back(utf8(entry.name));
        }
        return listed;
    };
    SampleSite site;
    site.set_serial_edition(0);
    std::vector<std::string> first = names(site);
    ASSERT_EQ(first.size(), 10u);
    // Pages are addressed by number, not by list position: edition 0 lists ten chapters yet has no
    // page 9.
    EXPECT_TRUE(site.chapter_page(SampleLibrary::kSerialBook, 9).empty());
    EXPECT_FALSE(site.chapter_page(SampleLibrary::kSerialBook, 8).empty());
    site.set_serial_edition(3);
    const std::vector<std::string> later = names(site);
    ASSERT_EQ(later.size(), 16u);  // 16 pages, one inserted, one removed
    // Edition 3 inserts an interlude at index 3 and turns the name first[4] into a revised
    // later[5]. It also removes first[6], adds page 9 and drops page 7.
    EXPECT_EQ(later[3], "插曲 灯塔的访客");
    EXPECT_EQ(later[5], first[4] + "（修订）");
    EXPECT_EQ(std::count(later.begin(), later.end(), first[6]), 0);
    EXPECT_FALSE(site.chapter_page(SampleLibrary::kSerialBook, 9).empty());
    EXPECT_TRUE(site.chapter_page(SampleLibrary::kSerialBook, 7).empty());

    const test::TempFolder folder;
    const std::filesystem::path state = folder / "demo" / "serial-edition";
    {
        SampleSite run;
        ASSERT_TRUE(run.keep_serial_state(state));
        EXPECT_EQ(run.serial_edition(), 0);
    }
    SampleSite next_run;
    ASSERT_TRUE(next_run.keep_serial_state(state));
    EXPECT_EQ(next_run.serial_edition(), 1);
}

}  // namespace
}  // namespace vardelle::sample_site
