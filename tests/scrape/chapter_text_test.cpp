/*
 * Tests the chapter scraping pieces: the exact byte sizes of the chapter, content and cleaning
 * expressions, the cut and cleaning of a chapter page's content block, the chapter entries taken
 * from a book page, chapter addresses, fetching a chapter's text, and show_selected_chapter's
 * calls on a recording reader window. Cases are written in UTF-8, converted to GBK with gbk()
 * before they reach the code under test, and converted back with utf8() for comparison. A seeded
 * random test builds pages from fragments and checks that clean_chapter_text gives what
 * test_support::whole_page_chapter_text gives for the same whole page. Fetching tests use a canned
 * site, the sample site and a refused port.
 */
#include "scrape/chapter_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "canned_site.h"
#include "recording_details_window.h"
#include "recording_reader_window.h"
#include "scrape/chapter_catalogue.h"
#include "test_sites.h"
#include "tests/support/closed_port.h"
#include "whole_page_cleaning.h"

namespace vardelle::scrape {
namespace {

using test_support::gbk;
using test_support::utf8;

// Only sizes and replacements are pinned, so any change to an expression's bytes or to the order
// of the cleaning steps fails here.
TEST(ChapterExpressions, HaveTheirExactByteCounts) {
    EXPECT_EQ(chapter_expression().size(), 39u);
    EXPECT_EQ(content_expression().size(), 35u);
    // One size per cleaning step, in the order the steps are applied; the ASSERT on the count
    // keeps the loop from indexing past either array.
    const std::size_t cleaning_bytes[] = {42, 14, 6, 8, 6};
    const auto steps = chapter_cleaning_steps();
    ASSERT_EQ(steps.size(), std::size(cleaning_bytes));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].replaced.size(), cleaning_bytes[i]) << "step " << i + 1;
    }
    EXPECT_EQ(steps[0].replacement, "    ");
    EXPECT_EQ(steps[1].replacement, "\r\n");
    EXPECT_EQ(steps[2].replacement, " ");
    EXPECT_EQ(steps[3].replacement, "");
    EXPECT_EQ(steps[4].replacement, "");
}

// page and expected are both UTF-8; the loop converts page to GBK before cleaning and the result
// back to UTF-8.
struct CleaningCase {
    const char* name;
    std::string page;      // UTF-8
    std::string expected;  // UTF-8
};

TEST(ChapterCleaning, CutsTheFirstContentBlockAndCleansIt) {
    const std::string nbsp4 = "&nbsp;&nbsp;&nbsp;&nbsp;";
    // The cases show the cleaning rules. Four &nbsp; become four spaces, a doubled <br /> with CR
    // LF becomes CR LF, and a single &nbsp; becomes a space. </div> is removed, while the opening
    // tag goes only when four &nbsp; follow it. Upper-case tags are matched but not cleaned. The
    // block ends before the first <script>, and a page with no block or no <script> after it gives
    // empty text.
    const CleaningCase cases[] = {
        {"two paragraphs",
         "<p>头</p><div id=\"content\">" + nbsp4 + "第一段<br />\r\n<br />" + nbsp4 +
             "第二段</div>\r\n<script>read3();</script>",
         "    第一段\r\n    第二段\r\n"},
        {"a lone line break stays", "<div id=\"content\">" + nbsp4 + "甲<br />乙</div><script>",
         "    甲<br />乙"},
        {"spaces inside a paragraph", "<div id=\"content\">" + nbsp4 + "甲&nbsp;&nbsp;乙<script>",
         "    甲  乙"},
        {"capital letters are found but not cleaned",
         "<DIV ID=\"CONTENT\">" + nbsp4 + "甲</DIV><SCRIPT>x",
         "<DIV ID=\"CONTENT\">    甲</DIV><SCRIPT>"},
        {"every nested closing tag goes",
         "<div id=\"content\">" + nbsp4 + "<div>甲</div><div>乙</div></div><script>",
         "    <div>甲<div>乙"},
        {"only the first block",
         "<div id=\"content\">" + nbsp4 + "甲<script><div id=\"content\">" + nbsp4 + "乙<script>",
         "    甲"},
        {"the block ends at the first script", "<div id=\"content\">甲<script>乙<script>",
         "<div id=\"content\">甲"},
        {"another indent keeps the opening tag",
         "<div id=\"content\">&nbsp;&nbsp;甲<br />\r\n<br />&nbsp;乙<script>",
         "<div id=\"content\">  甲\r\n 乙"},
        {"no content block", "<html><body>没有正文</body></html>", ""},
        {"no script after the block", "<div id=\"content\">" + nbsp4 + "甲</div>", ""},
        {"an empty page", "", ""},
    };
    for (const CleaningCase& c : cases) {
        EXPECT_EQ(utf8(clean_chapter_text(gbk(c.page))), c.expected) << c.name;
    }
}

// Pages put together from the pieces that matter to the cut: both tags in any case, GBK
// characters, lead bytes with no trail byte just before a tag, zero bytes, the markup the
// cleaning replaces. Cutting the block first must give what the whole page gives.
TEST(ChapterCleaning, TheContentBlockAloneCleansAsTheWholePage) {
    // Fragments such as "<scr" and "ipt>" let tags form across fragment boundaries. Lone lead
    // bytes before a tag test that the cut never splits or joins a double-byte character
    // differently from the whole-page reference.
    const std::string pieces[] = {
        "<div id=\"content\">", "<DIV id=\"Content\">", "<div id=\"content\"", "<script>",
        "<SCRIPT>", "<scr", "ipt>", "&nbsp;&nbsp;&nbsp;&nbsp;", "&nbsp;", "<br />\r\n<br />",
        "</div>", "\xB5\xDA",  "\xD2\xBB", "\x81", "\xFE", "\x80", "\xA1\x7F",
        std::string(1, '\0'), "text ", "\r\n", "\xC3",
    };
    // The fixed seed makes the 3000 pages the same on every run, so a failing page number can be
    // reproduced.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 40);
    int with_text = 0;
    for (int page_number = 0; page_number < 3000; ++page_number) {
        std::string page;
        // Each page has 0 to 40 fragments, so empty pages are included.
        for (int n = length(random); n > 0; --n) page += pieces[piece(random)];
        const std::string text = clean_chapter_text(page);
        with_text += !text.empty();
        ASSERT_EQ(text, test_support::whole_page_chapter_text(page)) << "page " << page_number;
    }
    EXPECT_GT(with_text, 300);  // the pages exercise the cut, not only its absence
}

struct CatalogueCase {
    const char* name;
    std::string page;                    // UTF-8
    std::vector<ChapterEntry> expected;  // UTF-8
};

// The cases show that entries come in page order and duplicates are kept. Upper-case tags and
// attributes before href are accepted, markup inside the link text stays in the name, and an entry
// broken after its <dd> is not taken.
TEST(ChapterCatalogue, TakesEveryChapterEntryInPageOrder) {
    const CatalogueCase cases[] = {
        {"one entry",
         "<dd><a href=\"/1_1/2.html\">第一章</a></dd>\r\n",
         {{"/1_1/2.html", "第一章"}}},
        {"two entries on one line",
         "<dd><a href=\"/a.html\">甲</a></dd><dd><a href=\"/b.html\">乙</a></dd>\r\n",
         {{"/a.html", "甲"}, {"/b.html", "乙"}}},
        {"an entry broken after its dd", "<dd>\r\n<a href=\"/a.html\">甲</a></dd>\r\n", {}},
        {"the same chapter twice",
         "<dd><a href=\"/a.html\">甲</a></dd>\r\n<dd><a href=\"/a.html\">甲</a></dd>\r\n",
         {{"/a.html", "甲"}, {"/a.html", "甲"}}},
        {"empty link and empty name", "<dd><a href=\"\"></a></dd>\r\n", {{"", ""}}},
        {"capital letters", "<DD><A HREF=\"/x.html\">X</A></DD>\r\n", {{"/x.html", "X"}}},
        {"attributes before href",
         "<dd><a style=\"c\" href=\"/y.html\">乙<b>!</b></a></dd>",
         {{"/y.html", "乙<b>!</b>"}}},
        {"no entries", "<dl><dt>正文</dt></dl>", {}},
    };
    for (const CatalogueCase& c : cases) {
        // The page goes in as GBK; each entry's href and name are converted back to UTF-8 so they
        // can be compared with the expected entries.
        std::vector<ChapterEntry> found = scrape_chapter_entries(gbk(c.page));
        for (ChapterEntry& entry : found) {
            entry = {utf8(entry.href), utf8(entry.name)};
        }
        EXPECT_EQ(found, c.expected) << c.name;
    }
    EXPECT_EQ(chapter_address("http://www.vardelle.example", "/1_1/2.html"),
              "http://www.vardelle.example/1_1/2.html");
    EXPECT_EQ(chapter_address("http://h", "http://other/x"), "http://hhttp://other/x");
}

// Builds the reading text the cleaning gives for a list of paragraphs: four spaces before each
// paragraph, CR LF between paragraphs, and CR LF at the end. For {"a", "b"} that is "    a\r\n
// b\r\n".
std::string expected_chapter_text(const std::vector<std::string>& paragraphs) {
    std::string text;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        text += (i > 0 ? "\r\n    " : "    ") + paragraphs[i];
    }
    return text + "\r\n";
}

// A chapter page written by hand in the novel site's shape (GBK, as served).
TEST(FetchChapterText, GivesAHandWrittenChapterAsReadingText) {
    test_support::CannedSite canned;
    canned.set_page("/7_7/2.html", test_support::page_file("chapter_page.html"));
    EXPECT_EQ(utf8(fetch_chapter_text(canned.base_url() + "/7_7/2.html")),
              "    天还没亮，渡口已经有人在等船。\r\n"
              "    老周把缆绳绕了三圈，说： “今天雾大。”\r\n"
              "    没有人回答他。\r\n");
}

TEST(FetchChapterText, GivesTheSampleSitesChapterAsReadingText) {
    auto& site = test_support::sample_site();
    const auto* book = site.library().find(2);
    ASSERT_NE(book, nullptr);
    // Chapter 3 of book 2 is fetched through the sample site and compared with the text rebuilt
    // from that chapter's paragraphs.
    const std::string text = fetch_chapter_text(site.base_url() + "/book/2/3.html");
    EXPECT_EQ(utf8(text), expected_chapter_text(site.library().chapter_paragraphs(*book, 3)));
}

TEST(FetchChapterText, IsEmptyWhenThereIsNothingToRead) {
    test_support::CannedSite canned;
    canned.set_page("/no-content.html", gbk("<html><body>页面不存在</body></html>"));
    // The explicit length keeps the zero byte, which a plain literal would end at.
    canned.set_page("/zero.html", std::string("<div id=\"content\">\0甲<script>", 29));
    const std::pair<const char*, std::string> cases[] = {
        {"empty address", ""},
        {"page not found", canned.base_url() + "/missing.html"},
        {"no content block", canned.base_url() + "/no-content.html"},
        {"a zero byte cuts the block short", canned.base_url() + "/zero.html"},
    };
    for (const auto& [name, address] : cases) {
        EXPECT_EQ(fetch_chapter_text(address), "") << name;
    }
}

TEST(ShowSelectedChapter, NamesTheChapterThenShowsItsTextAndByteLength) {
    auto& site = test_support::sample_site();
    const auto* book = site.library().find(2);
    const std::string name = site.library().chapter_name(*book, 1);
    const std::string expected_text =
        gbk(expected_chapter_text(site.library().chapter_paragraphs(*book, 1)));

    // Each cause is paired with whether the reader's font is set: only reader_created sets it.
    const std::pair<ChapterShowCause, bool> causes[] = {
        {ChapterShowCause::reader_created, true},
        {ChapterShowCause::details_window, false},
    };
    for (const auto& [cause, sets_font] : causes) {
        test_support::RecordingDetailsWindow details;
        // Row 0 points at a different chapter, so the text shown proves that the selected row's
        // address is the one fetched.
        details.add_chapter("第零章", site.base_url() + "/book/2/2.html");
        details.add_chapter(name, site.base_url() + "/book/2/1.html");
        details.set_selected_chapter_row(1);
        test_support::RecordingReaderWindow reader;
        show_selected_chapter(details, reader, cause);

        std::vector<std::string> expected = {"caption 《" + name + "》在线阅读",
                                             "title 《" + name + "》在线阅读"};
        if (sets_font) {
            expected.push_back("font 20");
        }
        // The text's size and the number after "字数：" are both the byte length of the GBK text, not
        // a character count.
        expected.push_back("text " + std::to_string(expected_text.size()) + " bytes");
        expected.push_back("length 字数：" + std::to_string(expected_text.size()));
        EXPECT_EQ(reader.calls(), expected);
        EXPECT_EQ(reader.text_gbk(), expected_text);
    }
}

// No row is selected, so nothing is fetched from the refused port, and the reader shows an empty
// name and 0 bytes.
TEST(ShowSelectedChapter, WithoutASelectedRowShowsAnEmptyChapter) {
    const test::ClosedPort refusing;
    test_support::RecordingDetailsWindow details;
    details.add_chapter("第一章", refusing.url("/never.html"));
    test_support::RecordingReaderWindow reader;
    show_selected_chapter(details, reader, ChapterShowCause::details_window);
    EXPECT_EQ(reader.calls(),
              (std::vector<std::string>{"caption 《》在线阅读", "title 《》在线阅读",
                                        "text 0 bytes", "length 字数：0"}));
}

TEST(ShowSelectedChapter, CountsBytesOfAThreeMegabyteChapter) {
    auto& site = test_support::sample_site();
    test_support::RecordingDetailsWindow details;
    // Book 9003 on the sample site serves a chapter of more than three million bytes.
    details.add_chapter("第1章", site.base_url() + "/book/9003/1.html");
    details.set_selected_chapter_row(0);
    test_support::RecordingReaderWindow reader;
    show_selected_chapter(details, reader, ChapterShowCause::details_window);
    const std::string text = reader.text_gbk();
    EXPECT_GT(text.size(), 3'000'000u);
    // The label still gives the exact byte count at that size.
    EXPECT_EQ(reader.length_label(), "字数：" + std::to_string(text.size()));
    EXPECT_EQ(text.substr(0, 4), "    ");
}

// In GBK each of the three characters takes two bytes, and each space, CR and LF takes one; the
// second page's </div> is removed while its CR LF stays.
TEST(ShowSelectedChapter, LengthCountsDoubleByteCharactersAndLineBreaksAsTwo) {
    test_support::CannedSite canned;
    canned.set_page("/c.html", gbk("<div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;一二三<script>"));
    canned.set_page("/d.html",
                    gbk("<div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;一二三</div>\r\n<script>"));
    const std::pair<const char*, const char*> cases[] = {
        {"/c.html", "字数：10"},  // four spaces and three characters
        {"/d.html", "字数：12"},  // four spaces, three characters and CR LF
    };
    for (const auto& [path, label] : cases) {
        test_support::RecordingDetailsWindow details;
        details.add_chapter("章", canned.base_url() + path);
        details.set_selected_chapter_row(0);
        test_support::RecordingReaderWindow reader;
        show_selected_chapter(details, reader, ChapterShowCause::details_window);
        EXPECT_EQ(reader.length_label(), label) << path;
    }
}

}  // namespace
}  // namespace vardelle::scrape
