// The search through a whole book: books written as a download writes them (TXT in UTF-8
// and GBK, EPUB) and EPUBs from elsewhere, read on one thread or several; hits in book
// order, chapters that are not kept here or failed to download, the cap on hits listed, and
// a search stopped while it runs.
#include "find/book_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/book/epub_fixture.h"
#include "tests/book/test_files.h"

namespace vardelle::find {
namespace {

namespace fs = std::filesystem;
using book::BookFormat;
namespace test_support = book::test_support;
using test_support::TempFolder;

// Everything a search told.
class RecordedReport : public SearchReport {
public:
    void found(std::vector<Hit> hits, const SearchCounts& counts) override {
        EXPECT_FALSE(finished_told) << "found after finished";
        calls.push_back({hits.size(), counts});
        for (Hit& hit : hits) this->hits.push_back(std::move(hit));
        last = counts;
        if (on_found) on_found(*this);
    }
    void finished(const SearchCounts& counts) override {
        EXPECT_FALSE(finished_told) << "finished twice";
        finished_told = true;
        last = counts;
    }

    struct Call {
        std::size_t hits;
        SearchCounts counts;
    };
    std::vector<Call> calls;
    std::vector<Hit> hits;
    SearchCounts last;
    bool finished_told = false;
    std::function<void(RecordedReport&)> on_found;
};

FindWords words(const std::string& typed) {
    auto parsed = FindWords::parse(typed);
    if (!parsed) throw std::runtime_error("words refused: " + typed);
    return *parsed;
}

SearchCounts search(book::BookSource& book, const std::string& typed, RecordedReport& report,
                    SearchSettings settings = {}, std::stop_token stop = {}) {
    auto counts = search_book(book, words(typed), report, stop, settings);
    EXPECT_TRUE(counts) << (counts ? "" : counts.error());
    return counts ? *counts : SearchCounts{};
}

// Where each hit is: (chapter, text of its line with the mark in [ ]).
std::vector<std::pair<std::size_t, std::string>> places(const std::vector<Hit>& hits) {
    std::vector<std::pair<std::size_t, std::string>> found;
    for (const Hit& hit : hits) {
        const std::string& line = hit.line.text;
        found.emplace_back(hit.chapter, line.substr(0, hit.line.mark.begin) + "[" +
                                            line.substr(hit.line.mark.begin,
                                                        hit.line.mark.end - hit.line.mark.begin) +
                                            "]" + line.substr(hit.line.mark.end));
    }
    return found;
}

using Chapter = book::test_support::WrittenChapter;

// A hundred chapters of plain text, with the words searched for planted in a few: the
// first chapter, one across a paragraph's line break, full-width letters, the last chapter.
std::vector<Chapter> planted_chapters() {
    std::vector<Chapter> chapters;
    for (int i = 1; i <= 100; ++i) {
        chapters.push_back({"第" + std::to_string(i) + "章",
                            "    天色将明未明，镇口的老槐树下已经聚了几个人。\r\n"
                            "    山路很长，走到日头偏西，才看见远处的炊烟。\r\n"});
    }
    chapters[0].text += "    船到了雾港。\r\n";
    chapters[40].text += "    海上起了雾\r\n    港口的灯亮了。\r\n";
    chapters[57].text += "    箱子上写着ＶＡＲＤＥＬＬＥ两个字。\r\n";
    chapters[99].text += "    最后一夜，雾港无风。\r\n";
    return chapters;
}

const std::vector<std::pair<std::size_t, std::string>> kPlantedHits = {
    {0, "船到了[雾港]。"}, {40, "海上起了[雾 港]口的灯亮了。"}, {99, "最后一夜，[雾港]无风。"}};

fs::path write_book(const TempFolder& folder, BookFormat format,
                    const std::vector<Chapter>& chapters) {
    const fs::path path = folder / (format == BookFormat::epub      ? "book.epub"
                                    : format == BookFormat::txt_gbk ? "gbk.txt"
                                                                    : "utf8.txt");
    const std::string failure =
        test_support::write_book_file(path, format, {"雾港纪事", "林晚", "玄幻", {}}, chapters);
    EXPECT_EQ(failure, "");
    return path;
}

std::unique_ptr<book::BookSource> open(const fs::path& path) {
    auto source = book::open_book_file(path);
    if (!source) throw std::runtime_error(source.error().message());
    return std::move(*source);
}

TEST(SearchBook, FindsEveryHitInBookOrderInEachFormatOnAnyNumberOfThreads) {
    const TempFolder folder;
    for (const BookFormat format : {BookFormat::txt_utf8, BookFormat::txt_gbk, BookFormat::epub}) {
        const auto book = open(write_book(folder, format, planted_chapters()));
        for (const unsigned threads : {1u, 2u, 4u}) {
            SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + ", " +
                         std::to_string(threads) + " threads");
            RecordedReport report;
            const SearchCounts counts = search(*book, "雾港", report, {.threads = threads});
            EXPECT_EQ(places(report.hits), kPlantedHits);
            EXPECT_TRUE(report.finished_told);
            EXPECT_EQ(counts.chapters, 100u);
            EXPECT_EQ(counts.chapters_done, 100u);
            EXPECT_EQ(counts.hits, 3u);
            EXPECT_EQ(counts.listed, 3u);
            EXPECT_EQ(counts.chapters_with_hits, 3u);
            EXPECT_EQ(counts.not_searched(), 0u);
            EXPECT_EQ(report.last, counts);

            // Full-width letters in the text, found by the half-width ones typed.
            RecordedReport letters;
            search(*book, "Vardelle", letters, {.threads = threads});
            EXPECT_EQ(places(letters.hits), (std::vector<std::pair<std::size_t, std::string>>{
                                                {57, "箱子上写着[ＶＡＲＤＥＬＬＥ]两个字。"}}));
        }
    }
}

TEST(SearchBook, AWordThatIsNowhereSearchesTheWholeBookAndFindsNothing) {
    const TempFolder folder;
    const auto book = open(write_book(folder, BookFormat::txt_gbk, planted_chapters()));
    RecordedReport report;
    const SearchCounts counts = search(*book, "灯塔", report);
    EXPECT_TRUE(report.hits.empty());
    EXPECT_TRUE(report.finished_told);
    EXPECT_EQ(counts.chapters_done, 100u);
    EXPECT_EQ(counts.hits, 0u);
    EXPECT_EQ(counts.chapters_with_hits, 0u);
}

TEST(SearchBook, TellsTheFirstHitsAtOnceAndTheRestAsTheyCome) {
    const TempFolder folder;
    const auto book = open(write_book(folder, BookFormat::txt_utf8, planted_chapters()));
    RecordedReport report;
    // One thread and reports once an hour: only the first hits, then the end, are told
    // before the hour is up.
    search(*book, "雾港", report, {.threads = 1, .report_interval = std::chrono::hours(1)});
    ASSERT_EQ(report.calls.size(), 2u);
    EXPECT_EQ(report.calls[0].hits, 1u);
    EXPECT_LT(report.calls[0].counts.chapters_done, 100u);
    EXPECT_EQ(report.calls[1].hits, 2u);
    EXPECT_EQ(report.calls[1].counts.chapters_done, 100u);
}

// --- An EPUB from elsewhere, its chapters' markup around the words ---

TEST(SearchBook, FindsWordsAcrossTheMarkupOfAnEpubsChapters) {
    const TempFolder folder;
    using test_support::xhtml;
    const fs::path path = folder / "markup.epub";
    ASSERT_EQ(
        test_support::write_zip(
            path, test_support::plain_epub({
                      {"c1.xhtml", xhtml("<p>船到了雾<b>港</b>。</p>")},
                      {"c2.xhtml", xhtml("<p>海上起了<em>雾</em></p>\n<p>港口的灯亮了。</p>")},
                      {"c3.xhtml", xhtml("<p><a href=\"#n\">雾</a><span>&#x6E2F;</span>无风</p>")},
                      {"c4.xhtml", xhtml("<p title=\"雾港\">只在属性里</p><!-- 雾港 -->"
                                         "<script>var s = '雾港';</script>")},
                      {"c5.xhtml", xhtml("<div><ruby>雾<rt>wù</rt></ruby>港</div>")},
                  })),
        "");
    const auto book = open(path);
    RecordedReport report;
    const SearchCounts counts = search(*book, "雾港", report);
    EXPECT_EQ(places(report.hits),
              (std::vector<std::pair<std::size_t, std::string>>{{0, "船到了[雾港]。"},
                                                                {1, "海上起了[雾 港]口的灯亮了。"},
                                                                {2, "[雾港]无风"},
                                                                {4, "[雾港]"}}));
    EXPECT_EQ(counts.chapters_with_hits, 4u);
}

// --- Chapters not searched ---

TEST(SearchBook, ChaptersThatFailedToDownloadAreNotSearched) {
    const TempFolder folder;
    std::vector<Chapter> chapters = planted_chapters();
    for (const std::size_t failed : {3u, 40u, 99u})
        chapters[failed] = {chapters[failed].name, "", false};
    for (const BookFormat format : {BookFormat::txt_utf8, BookFormat::txt_gbk, BookFormat::epub}) {
        SCOPED_TRACE(static_cast<int>(format));
        const auto book = open(write_book(folder, format, chapters));
        RecordedReport report;
        const SearchCounts counts = search(*book, "雾港", report);
        EXPECT_EQ(places(report.hits),
                  (std::vector<std::pair<std::size_t, std::string>>{{0, "船到了[雾港]。"}}));
        EXPECT_EQ(counts.not_downloaded, 3u);
        EXPECT_EQ(counts.not_searched(), 3u);
        EXPECT_EQ(counts.chapters_done, 100u);
        // The line that stands for a missing chapter is no text of the book.
        RecordedReport failed_line;
        search(*book, "本章下载失败", failed_line);
        EXPECT_TRUE(failed_line.hits.empty());
    }
}

TEST(SearchBook, ChaptersOfAFileThatChangedSinceItOpenedCountAsUnreadable) {
    const TempFolder folder;
    const fs::path path = write_book(folder, BookFormat::txt_utf8, planted_chapters());
    const auto book = open(path);
    fs::resize_file(path, fs::file_size(path) / 2);
    RecordedReport report;
    const SearchCounts counts = search(*book, "雾港", report);
    // The first half is still there; the hit in the last chapter went with the rest.
    EXPECT_EQ(places(report.hits),
              (std::vector<std::pair<std::size_t, std::string>>{kPlantedHits[0], kPlantedHits[1]}));
    // Every chapter still in the file is searched, also where the chapters read together
    // run past its end.
    std::size_t gone = 0;
    for (std::size_t i = 0; i < 100; ++i) gone += book->chapter_text(i) ? 0 : 1;
    EXPECT_GT(gone, 40u);
    EXPECT_EQ(counts.unreadable, gone);
    EXPECT_EQ(counts.chapters_done, 100u);
    EXPECT_TRUE(report.finished_told);
}

// A book held by the test: chapters in memory, some not at hand (as an online book's
// chapters that are not kept here), every read counted.
class MemoryBook : public book::BookSource {
public:
    explicit MemoryBook(std::vector<std::string> texts, std::set<std::size_t> not_at_hand = {})
        : m_texts(std::move(texts)), m_not_at_hand(std::move(not_at_hand)) {
        for (std::size_t i = 0; i < m_texts.size(); ++i) {
            m_info.chapters.push_back({"第" + std::to_string(i + 1) + "章", ""});
        }
        m_info.title = "书";
    }
    const book::BookInfo& info() const override { return m_info; }
    base::Expected<std::string, book::OpenError> chapter_text(std::size_t index) override {
        ++reads;
        if (m_not_at_hand.contains(index)) ++requests;
        if (on_read) on_read(index);
        return m_texts.at(index);
    }
    bool chapter_at_hand(std::size_t index) override { return !m_not_at_hand.contains(index); }

    std::atomic<int> reads{0};
    std::atomic<int> requests{0};  // reads of chapters not at hand: requests to the site
    std::function<void(std::size_t chapter)> on_read;

private:
    book::BookInfo m_info;
    std::vector<std::string> m_texts;
    std::set<std::size_t> m_not_at_hand;
};

TEST(SearchBook, ChaptersNotAtHandAreCountedAsNotSearchedWithoutARequest) {
    std::vector<std::string> texts(60, "    雾港\r\n");
    std::set<std::size_t> not_kept;
    for (std::size_t i = 0; i < texts.size(); i += 3) not_kept.insert(i);  // 20 of them
    MemoryBook book(texts, not_kept);
    RecordedReport report;
    const SearchCounts counts = search(book, "雾港", report);
    EXPECT_EQ(book.requests, 0);
    EXPECT_EQ(counts.not_at_hand, 20u);
    EXPECT_EQ(counts.not_searched(), 20u);
    EXPECT_EQ(counts.hits, 40u);
    ASSERT_EQ(report.hits.size(), 40u);
    for (const Hit& hit : report.hits) EXPECT_NE(hit.chapter % 3, 0u) << hit.chapter;
}

// --- Many hits, and a search stopped ---

TEST(SearchBook, ListsTheFirstHitsUpToItsCapAndCountsTheRest) {
    // 200 chapters of 50 hits each: 10,000 hits, of which the first 1,000 are listed.
    std::string text;
    for (int i = 0; i < 50; ++i) text += "    雾港" + std::to_string(i) + "\r\n";
    MemoryBook book(std::vector<std::string>(200, text));
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        RecordedReport report;
        const SearchCounts counts =
            search(book, "雾港", report, {.listed_hits = 1000, .threads = threads});
        EXPECT_EQ(counts.hits, 10000u);
        EXPECT_EQ(counts.listed, 1000u);
        EXPECT_EQ(counts.chapters_with_hits, 200u);
        ASSERT_EQ(report.hits.size(), 1000u);
        // The first thousand, in book order: chapters 0 to 19, each hit in its place.
        for (std::size_t i = 0; i < report.hits.size(); ++i) {
            EXPECT_EQ(report.hits[i].chapter, i / 50);
            EXPECT_EQ(report.hits[i].line.text, "雾港" + std::to_string(i % 50));
        }
    }
}

TEST(SearchBook, AStopEndsTheSearchAfterTheChaptersBeingRead) {
    MemoryBook book(std::vector<std::string>(20000, "    雾港\r\n"));
    for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        book.reads = 0;
        std::stop_source stop;
        int reads_at_stop = 0;
        // As typing again does: a stop while the search runs, here in the middle of the
        // chapters a thread took at once.
        book.on_read = [&](std::size_t chapter) {
            if (chapter != 1000) return;
            reads_at_stop = book.reads;
            stop.request_stop();
        };
        RecordedReport report;
        const SearchCounts counts =
            search(book, "雾港", report, {.threads = threads}, stop.get_token());
        EXPECT_FALSE(report.finished_told);
        // Each other thread finishes at most the chapter it was reading.
        EXPECT_GE(book.reads, reads_at_stop);
        EXPECT_LE(book.reads, reads_at_stop + static_cast<int>(threads) - 1);
        EXPECT_LT(counts.chapters_done, 20000u);
    }
}

TEST(SearchBook, AFailureWhileReadingOnAnyThreadEndsTheSearchOnTheCallingThread) {
    MemoryBook book(std::vector<std::string>(20000, "    雾港\r\n"));
    // From chapter 5,000 on, every read fails: on the calling thread and on the others.
    book.on_read = [](std::size_t chapter) {
        if (chapter >= 5000) throw std::runtime_error("out of memory");
    };
    for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        RecordedReport report;
        EXPECT_THROW((void)search_book(book, words("雾港"), report, {}, {.threads = threads}),
                     std::runtime_error);
        EXPECT_FALSE(report.finished_told);
    }
}

}  // namespace
}  // namespace vardelle::find
