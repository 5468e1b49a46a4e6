#include "scrape/book_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "scrape/chapter_catalogue.h"
#include "scrape/chapter_text.h"
#include "test_sites.h"
#include "tests/support/loopback_server.h"

namespace vardelle::scrape {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::Reply;
constexpr std::chrono::milliseconds kNoPause{0};

// Keeps what it is handed, in order: a name with its text, or a name alone for a chapter
// that could not be had. Can refuse the chapter at a given position.
class RecordingSink : public ChapterSink {
public:
    struct Entry {
        std::string name;
        std::optional<std::string> text;
    };
    std::vector<Entry> entries;
    int refuse_at = -1;
    std::function<void(std::size_t)> on_entry;

    bool add_chapter(std::string_view name, std::string_view text) override {
        return add({std::string(name), std::string(text)});
    }
    bool add_failed_chapter(std::string_view name) override {
        return add({std::string(name), std::nullopt});
    }

private:
    bool add(Entry entry) {
        if (static_cast<int>(entries.size()) == refuse_at) return false;
        entries.push_back(std::move(entry));
        if (on_entry) on_entry(entries.size());
        return true;
    }
};

class RecordingObserver : public DownloadObserver {
public:
    std::vector<DownloadProgress> seen;
    void progress(const DownloadProgress& progress) override { seen.push_back(progress); }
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

TEST(DownloadBook, HandsOnEveryChapterInListOrderAsTheReaderShowsIt) {
    const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
    ASSERT_GE(chapters.size(), 30u);
    RecordingSink sink;
    RecordingObserver observer;
    const DownloadResult result = download_book(chapters, sink, observer, {}, kNoPause);

    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    EXPECT_TRUE(result.failed_chapters.empty());
    ASSERT_EQ(sink.entries.size(), chapters.size());
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        EXPECT_EQ(sink.entries[i].name, chapters[i].name) << i;
        ASSERT_TRUE(sink.entries[i].text) << i;
        EXPECT_EQ(*sink.entries[i].text, fetch_chapter_text(chapters[i].address)) << i;
        bytes += sink.entries[i].text->size();
    }
    // Progress from nothing to the whole book, one chapter at a time.
    ASSERT_EQ(observer.seen.size(), chapters.size() + 1);
    for (std::size_t i = 0; i < observer.seen.size(); ++i) {
        EXPECT_EQ(observer.seen[i].chapters_done, static_cast<int>(i));
        EXPECT_EQ(observer.seen[i].chapter_count, static_cast<int>(chapters.size()));
    }
    EXPECT_EQ(result.progress.bytes_received, bytes);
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
    RecordingSink sink;
    RecordingObserver observer;
    const DownloadResult result = download_book(chapters, sink, observer, {}, kNoPause);

    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    ASSERT_EQ(sink.entries.size(), 6u);
    const auto text_of = [&](int i) { return sink.entries[i].text.value_or("(failed)"); };
    EXPECT_EQ(test_support::utf8(text_of(0)), "    正文/ok/1");
    EXPECT_EQ(text_of(1), "(failed)");
    EXPECT_EQ(test_support::utf8(text_of(2)), "    终于");
    EXPECT_EQ(text_of(3), "(failed)");
    EXPECT_EQ(text_of(4), "(failed)");
    EXPECT_EQ(test_support::utf8(text_of(5)), "    正文/ok/6");
    EXPECT_EQ(result.failed_chapters, (std::vector<std::string>{"二", "四", "五"}));
    // One try and three more for what never comes; the flaky one until it answered.
    EXPECT_EQ(server.asked("/missing"), 1 + kChapterRetries);
    EXPECT_EQ(server.asked("/empty"), 1 + kChapterRetries);
    EXPECT_EQ(server.asked("/flaky"), 3);
    EXPECT_EQ(server.asked("/ok/1"), 1);
}

TEST(DownloadBook, AChapterThatStallsPastItsTimeOutIsTriedAgain) {
    // The first request never gets an answer; the fetch gives up after its time-out
    // (15 s) and the retry is answered.
    std::atomic<int> asked{0};
    test::LoopbackServer server;
    server.fallback([&](const RecordedRequest&) {
        return asked.fetch_add(1) == 0 ? Reply::never_answer()
                                       : Reply::with_status(200, FaultyChapters::page("迟到"));
    });
    RecordingSink sink;
    RecordingObserver observer;
    const DownloadResult result =
        download_book({{"慢", server.url("/slow")}}, sink, observer, {}, kNoPause);
    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(test_support::utf8(sink.entries[0].text.value_or("(failed)")), "    迟到");
    EXPECT_EQ(asked.load(), 2);
}

TEST(DownloadBook, AServerThatStopsMidwayLeavesTheRestNamedAsFailed) {
    auto server = std::make_unique<FaultyChapters>();
    std::vector<BookChapter> chapters;
    for (int i = 0; i < 60; ++i) {
        chapters.push_back({std::to_string(i), server->url("/ok/" + std::to_string(i))});
    }
    RecordingSink sink;
    sink.on_entry = [&](std::size_t handed_on) {
        if (handed_on == 5) server.reset();
    };
    RecordingObserver observer;
    const DownloadResult result = download_book(chapters, sink, observer, {}, kNoPause);
    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    ASSERT_EQ(sink.entries.size(), chapters.size());
    // What came before the server stopped is there; what could not come is named, in
    // order. Only chapters within the reorder window of the stop can have come in time.
    ASSERT_FALSE(result.failed_chapters.empty());
    std::vector<std::string> without_text;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        if (!sink.entries[i].text) without_text.push_back(chapters[i].name);
        if (i < 5) EXPECT_TRUE(sink.entries[i].text) << i;
        if (i >= 5 + kChaptersFetchedAhead) EXPECT_FALSE(sink.entries[i].text) << i;
    }
    EXPECT_EQ(result.failed_chapters, without_text);
}

TEST(DownloadBook, AStopEndsItAtOnceWhateverItWaitsFor) {
    // The chapters never answer and their retries would wait an hour: only the stop ends it.
    test::LoopbackServer silent;
    silent.fallback([](const RecordedRequest&) { return Reply::never_answer(); });
    std::vector<BookChapter> chapters;
    for (int i = 0; i < 40; ++i) chapters.push_back({std::to_string(i), silent.url("/c")});
    RecordingSink sink;
    RecordingObserver observer;
    std::stop_source stop;
    std::optional<DownloadResult> result;
    std::thread download([&] {
        result = download_book(chapters, sink, observer, stop.get_token(), std::chrono::hours(1));
    });
    ASSERT_TRUE(silent.wait_for_requests(kParallelChapterFetches));
    stop.request_stop();
    download.join();
    EXPECT_EQ(result->outcome, DownloadOutcome::cancelled);
    EXPECT_TRUE(sink.entries.empty());
}

TEST(DownloadBook, AStopHalfwayEndsItAfterTheChapterInHand) {
    const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
    RecordingSink sink;
    RecordingObserver observer;
    std::stop_source stop;
    sink.on_entry = [&](std::size_t handed_on) {
        if (handed_on == 5) stop.request_stop();
    };
    const DownloadResult result =
        download_book(chapters, sink, observer, stop.get_token(), kNoPause);
    EXPECT_EQ(result.outcome, DownloadOutcome::cancelled);
    EXPECT_EQ(result.progress.chapters_done, 5);
    EXPECT_EQ(sink.entries.size(), 5u);
    EXPECT_LT(result.progress.chapters_done, result.progress.chapter_count);
}

TEST(DownloadBook, ASinkThatRefusesEndsIt) {
    const std::vector<BookChapter> chapters = sample_book_chapters(book_with_chapters(30));
    RecordingSink sink;
    sink.refuse_at = 3;
    RecordingObserver observer;
    const DownloadResult result = download_book(chapters, sink, observer, {}, kNoPause);
    EXPECT_EQ(result.outcome, DownloadOutcome::sink_failed);
    EXPECT_EQ(sink.entries.size(), 3u);
    EXPECT_EQ(result.progress.chapters_done, 3);
}

TEST(DownloadBook, AnEmptyListIsCompleteAtOnce) {
    RecordingSink sink;
    RecordingObserver observer;
    const DownloadResult result = download_book({}, sink, observer, {});
    EXPECT_EQ(result.outcome, DownloadOutcome::complete);
    EXPECT_TRUE(sink.entries.empty());
    ASSERT_EQ(observer.seen.size(), 1u);
    EXPECT_EQ(observer.seen[0].chapter_count, 0);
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
    RecordingSink sink;
    RecordingObserver observer;
    std::thread download([&] { download_book(chapters, sink, observer, {}, kNoPause); });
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
    EXPECT_EQ(sink.entries.size(), 200u);
    EXPECT_EQ(server.requests().size(), 200u);
}

}  // namespace
}  // namespace vardelle::scrape
