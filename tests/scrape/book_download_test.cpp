#include "scrape/book_download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>

#include "book/writer/book_file_name.h"
#include "scrape/chapter_catalogue.h"
#include "scrape/chapter_text.h"
#include "test_sites.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hang_watch.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_folder.h"

namespace vardelle::scrape {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RecordedRequest;
using test::Reply;

DownloadSettings without_pauses() {
    DownloadSettings settings;
    settings.first_retry_pause = 0ms;
    return settings;
}

DownloadSettings fetching_with(ChapterFetcher fetch) {
    DownloadSettings settings = without_pauses();
    settings.fetch_chapter = std::move(fetch);
    return settings;
}

// One chapter as a book should hold it: its text, or nothing for one that never came.
struct Entry {
    std::string name;
    std::optional<std::string> text;
    std::string address = {};  // recorded in an EPUB
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// What a book file holds, for comparing two: a text file's bytes; an archive's entries
// with their contents, but for the package document's, which holds the time it was made.
std::string book_contents(const fs::path& path, book::BookFormat format) {
    if (format != book::BookFormat::epub) return read_file(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) throw std::runtime_error("not an archive: " + path.string());
    std::string contents;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string name = zip_get_name(archive, index, 0);
        contents.append(name).append("\n");
        zip_stat_t stat;
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || file == nullptr) {
            throw std::runtime_error("cannot read " + name);
        }
        std::string bytes(stat.size, '\0');
        const bool read =
            zip_fread(file, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size());
        zip_fclose(file);
        if (!read) throw std::runtime_error("cannot read " + name);
        if (name != "OEBPS/content.opf") contents.append(bytes).append("\n");
    }
    zip_discard(archive);
    return contents;
}

// A folder of the test's own with the download's target in it, a GBK text book unless
// told otherwise: what the download wrote is compared with the file the expected chapters
// make when written one by one, so every name, text and failure is checked in its place.
class BookFolder {
public:
    explicit BookFolder(book::BookFormat format = book::BookFormat::txt_gbk) : m_format(format) {}

    std::string file_name() const {
        return "book" + std::string(book::book_file_extension(m_format));
    }
    fs::path target() const { return m_folder / file_name(); }

    book::BookFile open() const {
        auto file = book::BookFile::open(target(), m_format, header());
        if (!file) throw std::runtime_error(file.error().message());
        return std::move(file).value();
    }

    std::string written() const { return book_contents(target(), m_format); }

    std::string expected(const std::vector<Entry>& entries) const {
        const fs::path reference = m_folder / ".reference";
        auto file = book::BookFile::open(reference, m_format, header());
        if (!file) throw std::runtime_error(file.error().message());
        for (const Entry& entry : entries) {
            const book::FileStatus added =
                entry.text ? file->add_chapter(entry.name, *entry.text, entry.address)
                           : file->add_failed_chapter(entry.name, entry.address);
            if (!added) throw std::runtime_error(added.error().message());
        }
        const book::FileStatus committed = file->commit();
        if (!committed) throw std::runtime_error(committed.error().message());
        std::string bytes = book_contents(reference, m_format);
        fs::remove(reference);
        return bytes;
    }

    // What the folder holds, hidden temporary files included.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    static book::BookHeader header() { return {"书", "人", "类", ""}; }
    book::BookFormat m_format;
    test::TempFolder m_folder{"book-download-test"};
};

// Records every progress report; can act at a given count of chapters done.
class RecordingObserver : public DownloadObserver {
public:
    std::vector<DownloadProgress> seen;
    std::function<void(int chapters_done)> on_progress;
    void progress(const DownloadProgress& progress) override {
        seen.push_back(progress);
        if (on_progress) on_progress(progress.chapters_done);
    }
};

// The chapters of a sample book, as its details window would list them.
std::vector<BookChapter> sample_book_chapters(const sample_site::Book& book) {
    const auto& site = test_support::sample_site();
    std::vector<BookChapter> chapters;
    for (const ChapterEntry& entry : scrape_chapter_entries(site.book_page(book.id))) {
        chapters.push_back({entry.name, chapter_address(site.base_url(), entry.href)});
    }
    return chapters;
}

const sample_site::Book& book_with_chapters(int at_least) {
    for (const auto& book : test_support::sample_site().library().books()) {
        if (book.chapter_count >= at_least && book.chapter_count < 100) return book;
    }
    throw std::runtime_error("no such sample book");
}

// In each format: the fetches make the chapters ready for the book, the writing puts them
// in list order.
TEST(DownloadBook, WritesEveryChapterInListOrderAsTheReaderShowsIt) {
    for (const book::BookFormat format :
         {book::BookFormat::txt_gbk, book::BookFormat::txt_utf8, book::BookFormat::epub}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
        ASSERT_GE(chapters.size(), 30u);
        BookFolder folder(format);
        book::BookFile file = folder.open();
        RecordingObserver observer;
        const DownloadResult result = download_book(chapters, file, observer, {}, without_pauses());

        EXPECT_EQ(result.outcome, DownloadOutcome::complete);
        EXPECT_TRUE(result.failed_chapters.empty());
        EXPECT_TRUE(file.committed());
        std::vector<Entry> expected;
        std::uint64_t bytes = 0;
        for (const BookChapter& chapter : chapters) {
            expected.push_back(
                {chapter.name, fetch_chapter_text(chapter.address), chapter.address});
            ASSERT_FALSE(expected.back().text->empty());
            bytes += expected.back().text->size();
        }
        EXPECT_EQ(folder.written(), folder.expected(expected));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{folder.file_name()});
        // Progress from nothing to the whole book, one chapter at a time.
        ASSERT_EQ(observer.seen.size(), chapters.size() + 1);
        for (std::size_t i = 0; i < observer.seen.size(); ++i) {
            EXPECT_EQ(observer.seen[i].chapters_done, static_cast<int>(i));
            EXPECT_EQ(observer.seen[i].chapter_count, static_cast<int>(chapters.size()));
        }
        EXPECT_EQ(result.progress.bytes_received, bytes);
    }
}

// A chapter server whose chapters fail on purpose: /ok/N answers, /missing answers 404,
// /flaky fails twice and then answers, /empty is a page without a content block.
class FaultyChapters {
public:
    FaultyChapters() {
        m_server.fallback([this](const RecordedRequest& request) {
            std::lock_guard lock(m_mutex);
            const std::string path = request.path();
            ++m_asked[path];
            if (path.starts_with("/ok/")) return Reply::with_status(200, page("正文" + path));
            if (path == "/flaky" && m_asked[path] > 2) return Reply::with_status(200, page("终于"));
            if (path == "/empty") return Reply::with_status(200, "<html>no content</html>");
            return Reply::with_status(path == "/flaky" ? 503 : 404, "");
        });
    }
    std::string url(const std::string& path) const { return m_server.url(path); }
    int asked(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return m_asked[path];
    }

    static std::string page(const std::string& text_utf8) {
        return "<div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;" + test_support::gbk(text_utf8) +
               "</div><script>";
    }
    // The text the reader shows for page(text_utf8), in GBK.
    static std::string shown(const std::string& text_utf8) {
        return test_support::gbk("    " + text_utf8);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_asked;
    test::LoopbackServer m_server;
};

TEST(DownloadBook, RetriesFailuresAndNamesTheChaptersThatNeverCame) {
    FaultyChapters server;
    const std::vector<BookChapter> chapters = {
        {"一", server.url("/ok/1")},
        {"二", server.url("/missing")},
        {"三", server.url("/flaky")},
        {"四", server.url("/empty")},
        {"五", ""},
        {"六", server.url("/ok/6")},
    };
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    const DownloadResult result = download_book(chapters, file, observer, {}, without_pauses());

    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    EXPECT_EQ(folder.written(), folder.expected({
                                    {"一", FaultyChapters::shown("正文/ok/1")},
                                    {"二", std::nullopt},
                                    {"三", FaultyChapters::shown("终于")},
                                    {"四", std::nullopt},
                                    {"五", std::nullopt},
                                    {"六", FaultyChapters::shown("正文/ok/6")},
                                }));
    EXPECT_EQ(result.failed_chapters, (std::vector<std::string>{"二", "四", "五"}));
    // One try and three more for what never comes; the flaky one until it answered.
    EXPECT_EQ(server.asked("/missing"), 1 + kChapterRetries);
    EXPECT_EQ(server.asked("/empty"), 1 + kChapterRetries);
    EXPECT_EQ(server.asked("/flaky"), 3);
    EXPECT_EQ(server.asked("/ok/1"), 1);
}

TEST(DownloadBook, AChapterThatStallsPastItsTimeOutIsTriedAgain) {
    // The first fetch stalls until its own time-out and gives nothing, as a fetch that
    // never got an answer does; the retry comes back.
    std::atomic<int> asked{0};
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    const DownloadResult result =
        download_book({{"慢", "http://slow.invalid/1"}}, file, observer, {},
                      fetching_with([&](std::string_view, worker::StopToken stop) -> std::string {
                          if (asked.fetch_add(1) == 0) {
                              worker::pause_for(20ms, stop);  // the time-out, shortened
                              return "";
                          }
                          return FaultyChapters::shown("迟到");
                      }));
    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    EXPECT_EQ(folder.written(), folder.expected({{"慢", FaultyChapters::shown("迟到")}}));
    EXPECT_EQ(asked.load(), 2);
}

TEST(DownloadBook, AServerThatStopsMidwayLeavesTheRestNamedAsFailed) {
    auto server = std::make_unique<FaultyChapters>();
    std::vector<BookChapter> chapters;
    for (int i = 0; i < 60; ++i) {
        chapters.push_back({std::to_string(i), server->url("/ok/" + std::to_string(i))});
    }
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    observer.on_progress = [&](int chapters_done) {
        if (chapters_done == 5) server.reset();
    };
    const DownloadResult result = download_book(chapters, file, observer, {}, without_pauses());
    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    // What came before the server stopped is there; what could not come is named, in
    // order, and marked in the book. Only chapters within the reorder window of the stop
    // can have come in time.
    ASSERT_FALSE(result.failed_chapters.empty());
    std::vector<Entry> expected;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const bool failed = std::find(result.failed_chapters.begin(), result.failed_chapters.end(),
                                      chapters[i].name) != result.failed_chapters.end();
        if (i < 5) {
            EXPECT_FALSE(failed) << i;
        }
        if (i >= 5 + kChaptersFetchedAhead) {
            EXPECT_TRUE(failed) << i;
        }
        expected.push_back({chapters[i].name, failed ? std::nullopt
                                                     : std::optional(FaultyChapters::shown(
                                                           "正文/ok/" + std::to_string(i)))});
    }
    EXPECT_EQ(folder.written(), folder.expected(expected));
}

TEST(DownloadBook, AStopEndsItAtOnceWhateverItWaitsForAndLeavesNoFile) {
    // The chapters never answer and their retries would wait an hour: only the stop ends it.
    test::LoopbackServer silent;
    silent.fallback([](const RecordedRequest&) { return Reply::never_answer(); });
    std::vector<BookChapter> chapters;
    for (int i = 0; i < 40; ++i) chapters.push_back({std::to_string(i), silent.url("/c")});
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    std::stop_source stop;
    std::optional<DownloadResult> result;
    DownloadSettings settings;
    settings.first_retry_pause = std::chrono::hours(1);
    std::thread download(
        [&] { result = download_book(chapters, file, observer, stop.get_token(), settings); });
    ASSERT_TRUE(silent.wait_for_requests(kParallelChapterFetches));
    stop.request_stop();
    download.join();
    EXPECT_EQ(result->outcome, DownloadOutcome::cancelled);
    EXPECT_EQ(result->progress.chapters_done, 0);
    EXPECT_TRUE(folder.entries().empty());
}

TEST(DownloadBook, AStopHalfwayEndsItAfterTheChapterInHandAndLeavesNoFile) {
    const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    std::stop_source stop;
    observer.on_progress = [&](int chapters_done) {
        if (chapters_done == 5) stop.request_stop();
    };
    const DownloadResult result =
        download_book(chapters, file, observer, stop.get_token(), without_pauses());
    EXPECT_EQ(result.outcome, DownloadOutcome::cancelled);
    EXPECT_EQ(result.progress.chapters_done, 5);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(folder.entries().empty());
}

TEST(DownloadBook, AStopAfterTheLastChapterStillLeavesNoFile) {
    // The stop comes after the last chapter was written, before the book is in place.
    const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    std::stop_source stop;
    observer.on_progress = [&](int chapters_done) {
        if (chapters_done == static_cast<int>(chapters.size())) stop.request_stop();
    };
    const DownloadResult result =
        download_book(chapters, file, observer, stop.get_token(), without_pauses());
    EXPECT_EQ(result.outcome, DownloadOutcome::cancelled);
    EXPECT_EQ(result.progress.chapters_done, static_cast<int>(chapters.size()));
    EXPECT_FALSE(file.committed());
    EXPECT_TRUE(folder.entries().empty());
}

TEST(DownloadBook, ABookThatCannotBeWrittenEndsItWithTheReason) {
    std::vector<BookChapter> chapters;
    for (int i = 0; i < 60; ++i) chapters.push_back({std::to_string(i), std::to_string(i)});
    BookFolder folder;
    std::optional<DownloadResult> result;
    {
        // The book's own 64 KB of buffered output is more than the disk takes.
        const test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.applied());
        book::BookFile file = folder.open();
        RecordingObserver observer;
        result = download_book(chapters, file, observer, {},
                               fetching_with([](std::string_view address, worker::StopToken) {
                                   return std::string(2000, 'x') + std::string(address);
                               }));
    }
    EXPECT_EQ(result->outcome, DownloadOutcome::failed);
    EXPECT_LT(result->progress.chapters_done, static_cast<int>(chapters.size()));
    EXPECT_NE(result->error.find(folder.target().string()), std::string::npos) << result->error;
    EXPECT_NE(result->error.find(std::strerror(EFBIG)), std::string::npos) << result->error;
    EXPECT_TRUE(folder.entries().empty());
}

// The check that nobody changed the file runs once the new book is complete beside it,
// right before the rename: what another program writes while an EPUB is put together is
// seen too. So at the check the finished book already lies in its temporary part, byte
// for byte what is then put in place, and the file is still the old one.
TEST(DownloadBook, TheCheckBeforeTheFileIsReplacedSeesTheFinishedBook) {
    const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
    for (const book::BookFormat format :
         {book::BookFormat::txt_utf8, book::BookFormat::txt_gbk, book::BookFormat::epub}) {
        SCOPED_TRACE(static_cast<int>(format));
        BookFolder folder(format);
        { std::ofstream(folder.target(), std::ios::binary) << "the old book"; }
        book::BookFile file = folder.open();
        std::vector<std::string> parts_at_check;
        std::string target_at_check;
        DownloadSettings settings = without_pauses();
        settings.before_commit = [&] {
            target_at_check = read_file(folder.target());
            for (const auto& entry :
                 fs::recursive_directory_iterator(folder.target().parent_path())) {
                if (entry.is_regular_file() && entry.path() != folder.target()) {
                    parts_at_check.push_back(read_file(entry.path()));
                }
            }
            return std::string();
        };
        RecordingObserver observer;
        const DownloadResult result = download_book(chapters, file, observer, {}, settings);
        ASSERT_EQ(result.outcome, DownloadOutcome::complete) << result.error;
        EXPECT_EQ(target_at_check, "the old book");
        const std::string written = read_file(folder.target());
        EXPECT_NE(std::find(parts_at_check.begin(), parts_at_check.end(), written),
                  parts_at_check.end());
        EXPECT_EQ(folder.entries(), std::vector<std::string>{folder.file_name()});
    }
}

// A reason from the check leaves the file as the other program left it, and nothing beside.
TEST(DownloadBook, AReasonFromTheCheckLeavesTheFileAsItIs) {
    const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
    for (const book::BookFormat format : {book::BookFormat::txt_gbk, book::BookFormat::epub}) {
        SCOPED_TRACE(static_cast<int>(format));
        BookFolder folder(format);
        book::BookFile file = folder.open();
        DownloadSettings settings = without_pauses();
        settings.before_commit = [&] {
            std::ofstream(folder.target(), std::ios::binary) << "another program wrote this";
            return std::string("changed meanwhile");
        };
        RecordingObserver observer;
        const DownloadResult result = download_book(chapters, file, observer, {}, settings);
        EXPECT_EQ(result.outcome, DownloadOutcome::failed);
        EXPECT_EQ(result.error, "changed meanwhile");
        EXPECT_EQ(read_file(folder.target()), "another program wrote this");
        EXPECT_EQ(folder.entries(), std::vector<std::string>{folder.file_name()});
    }
}

TEST(DownloadBook, AnEmptyListIsCompleteAtOnce) {
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    const DownloadResult result = download_book({}, file, observer, {});
    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    EXPECT_EQ(folder.written(), folder.expected({}));
    ASSERT_EQ(observer.seen.size(), 1u);
    EXPECT_EQ(observer.seen[0].chapter_count, 0);
}

// Whatever throws inside a download, it stops its fetches, leaves no file and says why;
// before, the fetches waited for ever to be joined.
TEST(DownloadBook, AnObserverThatThrowsEndsItWithTheReason) {
    const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    observer.on_progress = [&](int chapters_done) {
        if (chapters_done == 3) throw std::runtime_error("the window could not be told");
    };
    const test::HangWatch watch("a download whose observer threw");
    testing::internal::CaptureStderr();
    const DownloadResult result = download_book(chapters, file, observer, {}, without_pauses());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vardelle: the download failed: the window could not be told\n");
    EXPECT_EQ(result.outcome, DownloadOutcome::failed);
    EXPECT_EQ(result.error, "the window could not be told");
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(folder.entries().empty());
}

TEST(DownloadBook, AFetchThatThrowsEndsItWithTheReason) {
    std::vector<BookChapter> chapters;
    for (int i = 0; i < 100; ++i) chapters.push_back({std::to_string(i), std::to_string(i)});
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    std::atomic<int> asked{0};
    const test::HangWatch watch("a download whose fetch threw");
    const DownloadResult result = download_book(
        chapters, file, observer, {},
        fetching_with([&](std::string_view address, worker::StopToken) -> std::string {
            ++asked;
            if (address == "7") throw std::bad_alloc();
            return "    text";
        }));
    EXPECT_EQ(result.outcome, DownloadOutcome::failed);
    EXPECT_EQ(result.error, std::bad_alloc().what());
    EXPECT_LE(result.progress.chapters_done, 7);
    // The fetches stopped: none went past the chapters the reorder window let them take
    // while the eighth was missing (the first 7 + kChaptersFetchedAhead).
    EXPECT_LE(asked.load(), 7 + kChaptersFetchedAhead);
    EXPECT_TRUE(folder.entries().empty());
}

TEST(DownloadBook, FetchesRunAheadOfAHeldChapterOnlyAsFarAsTheReorderWindow) {
    // The first chapter is held until the others have had every chance to run ahead.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    test::LoopbackServer server;
    server.fallback([&](const RecordedRequest& request) {
        if (request.path() == "/0") {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return open; });
        }
        return Reply::with_status(200, FaultyChapters::page(request.path()));
    });
    std::vector<BookChapter> chapters;
    for (int i = 0; i < 200; ++i)
        chapters.push_back({std::to_string(i), server.url("/" + std::to_string(i))});
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    std::optional<DownloadResult> result;
    std::thread download(
        [&] { result = download_book(chapters, file, observer, {}, without_pauses()); });
    // The held request is recorded once it is answered; the others as they come, up to
    // the end of the window, and no further.
    ASSERT_TRUE(server.wait_for_requests(kChaptersFetchedAhead - 1));
    EXPECT_FALSE(server.wait_for_requests(kChaptersFetchedAhead, 300ms));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    download.join();
    EXPECT_EQ(result->outcome, DownloadOutcome::complete);
    EXPECT_EQ(result->progress.chapters_done, 200);
    EXPECT_EQ(server.requests().size(), 200u);
}

TEST(DownloadBook, FetchesRunAheadOfAHeldChapterOnlyAsFarAsTheHeldBytesAllow) {
    // Every chapter is a fifth of kBytesFetchedAhead; the first is held until released.
    constexpr std::size_t kChapterBytes = kBytesFetchedAhead / 5;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int asked = 0;
    const auto asked_at_least = [&](int count, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wait, [&] { return asked >= count; });
    };
    std::vector<BookChapter> chapters;
    for (int i = 0; i < 12; ++i) chapters.push_back({std::to_string(i), std::to_string(i)});
    BookFolder folder;
    book::BookFile file = folder.open();
    RecordingObserver observer;
    std::optional<DownloadResult> result;
    std::thread download([&] {
        result = download_book(chapters, file, observer, {},
                               fetching_with([&](std::string_view address, worker::StopToken) {
                                   std::unique_lock lock(mutex);
                                   ++asked;
                                   changed.notify_all();
                                   if (address == "0") changed.wait(lock, [&] { return open; });
                                   return std::string(kChapterBytes, 'x');
                               }));
    });
    // Held: at most the chapters taken while less than the limit was held (four) and one
    // more for each other fetch that took its chapter at that moment.
    ASSERT_TRUE(asked_at_least(1 + 4, 10s));
    // Time enough for the fetches to take every chapter of the window if nothing held them.
    EXPECT_FALSE(asked_at_least(1 + 4 + kParallelChapterFetches, 2s));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    download.join();
    EXPECT_EQ(result->outcome, DownloadOutcome::complete);
    EXPECT_EQ(result->progress.chapters_done, 12);
}

}  // namespace
}  // namespace vardelle::scrape
