#include "scrape/book_download.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "scrape/chapter_text.h"

namespace vardelle::scrape {
namespace {

// The cleaned text, or nothing once every try has failed or a stop came.
std::optional<std::string> fetch_with_retries(const ChapterFetcher& fetch,
                                              const std::string& address,
                                              const worker::StopToken& stop,
                                              std::chrono::milliseconds pause) {
    for (int attempt = 0;; ++attempt) {
        std::string text = fetch(address, stop);
        if (!text.empty()) return text;
        // An empty address is never asked for, so trying again cannot help.
        if (address.empty() || attempt == kChapterRetries || !worker::pause_for(pause, stop)) {
            return std::nullopt;
        }
        pause *= 2;
    }
}

// A chapter that came, made ready for the book on the fetch's own thread, so that the
// writing thread only writes.
struct FetchedChapter {
    book::PreparedChapter prepared;
    std::uint64_t text_bytes = 0;  // cleaned text, as fetched
};

// What the fetches and the hand-on share. Each side is woken only when it can go on: the
// hand-on when the chapter it waits for arrives, a fetch when the window gains room.
class ChapterQueue {
public:
    explicit ChapterQueue(std::size_t count) : m_count(count) {}

    // The next chapter to fetch, once the reorder window has room for it; nothing when
    // every chapter is taken or the queue was stopped.
    std::optional<std::size_t> take() {
        std::unique_lock lock(m_mutex);
        ++m_waiting_for_room;
        m_room.wait(lock, [this] {
            return m_stopped || m_next_to_fetch >= m_count ||
                   (m_next_to_fetch < m_next_to_hand_on + kChaptersFetchedAhead &&
                    m_held_bytes < kBytesFetchedAhead);
        });
        --m_waiting_for_room;
        if (m_stopped || m_next_to_fetch >= m_count) return std::nullopt;
        return m_next_to_fetch++;
    }

    void put(std::size_t index, std::optional<FetchedChapter> chapter) {
        std::unique_lock lock(m_mutex);
        if (chapter) m_held_bytes += chapter->prepared.bytes.size();
        m_fetched.emplace(index, std::move(chapter));
        const bool awaited = index == m_next_to_hand_on;
        lock.unlock();
        if (awaited) m_arrived.notify_one();
    }

    // The next chapter in list order, once fetched; false when the queue was stopped first.
    bool next_in_order(std::optional<FetchedChapter>& chapter) {
        std::unique_lock lock(m_mutex);
        m_arrived.wait(lock, [this] {
            return m_stopped ||
                   (!m_fetched.empty() && m_fetched.begin()->first == m_next_to_hand_on);
        });
        if (m_stopped) return false;
        chapter = std::move(m_fetched.begin()->second);
        m_fetched.erase(m_fetched.begin());
        ++m_next_to_hand_on;
        const bool bytes_were_over = m_held_bytes >= kBytesFetchedAhead;
        if (chapter) m_held_bytes -= chapter->prepared.bytes.size();
        const bool room_awaited = m_waiting_for_room > 0;
        lock.unlock();
        if (room_awaited) {
            // One more chapter may be fetched; after a long one, perhaps several.
            if (bytes_were_over) {
                m_room.notify_all();
            } else {
                m_room.notify_one();
            }
        }
        return true;
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_room.notify_all();
        m_arrived.notify_all();
    }

    // A fetch that failed in a way no retry mends (it threw): the first such failure is
    // kept and everything stops.
    void fail(std::exception_ptr failure) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_failure) m_failure = std::move(failure);
        }
        stop();
    }

    std::exception_ptr failure() {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }

private:
    const std::size_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_arrived;
    bool m_stopped = false;
    int m_waiting_for_room = 0;
    std::size_t m_next_to_fetch = 0;
    std::size_t m_next_to_hand_on = 0;
    std::uint64_t m_held_bytes = 0;  // of the chapters in m_fetched
    std::map<std::size_t, std::optional<FetchedChapter>> m_fetched;
    std::exception_ptr m_failure;
};

// The fetch threads of one download, stopped and joined however the download ends.
class ChapterFetches {
public:
    // Fetches chapters[to_fetch[0]], chapters[to_fetch[1]] …; the queue counts in to_fetch.
    ChapterFetches(const std::vector<BookChapter>& chapters,
                   const std::vector<std::size_t>& to_fetch, const book::BookFile& book,
                   ChapterQueue& queue, const ChapterFetcher& fetch,
                   std::chrono::milliseconds first_retry_pause)
        : m_queue(queue) {
        const std::size_t count =
            std::min(to_fetch.size(), static_cast<std::size_t>(kParallelChapterFetches));
        // Each has a stop source of its own, so that its transfers' stop callbacks never
        // contend with the others'.
        m_stops.resize(count);
        try {
            for (std::size_t i = 0; i < count; ++i) {
                m_threads.emplace_back([&chapters, &to_fetch, &book, &queue, &fetch,
                                        first_retry_pause, token = m_stops[i].get_token()] {
                    try {
                        while (const std::optional<std::size_t> slot = queue.take()) {
                            const std::size_t* index = &to_fetch[*slot];
                            const BookChapter& chapter = chapters[*index];
                            const std::optional<std::string> text = fetch_with_retries(
                                fetch, chapter.address, token, first_retry_pause);
                            std::optional<FetchedChapter> fetched;
                            if (text) {
                                fetched = FetchedChapter{
                                    book.prepare_chapter(static_cast<int>(*index) + 1, chapter.name,
                                                         *text, chapter.address),
                                    text->size()};
                            }
                            queue.put(*slot, std::move(fetched));
                        }
                    } catch (...) {
                        queue.fail(std::current_exception());
                    }
                });
            }
        } catch (...) {
            // A thread that could not be started: the destructor will not run for a
            // half-made object, so the ones already running are joined here.
            stop_and_join();
            throw;
        }
    }
    ~ChapterFetches() { stop_and_join(); }
    ChapterFetches(const ChapterFetches&) = delete;
    ChapterFetches& operator=(const ChapterFetches&) = delete;

    // Safe from any thread, any number of times.
    void stop() {
        m_queue.stop();
        for (std::stop_source& fetch_stop : m_stops) fetch_stop.request_stop();
    }

    void stop_and_join() {
        stop();
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    ChapterQueue& m_queue;
    std::vector<std::stop_source> m_stops;
    std::vector<std::thread> m_threads;
};

// Writes the chapters in list order, the kept ones made here and the fetched ones as they
// arrive, until the queue stops or the book refuses one; true when every one is written.
bool write_in_order(const std::vector<BookChapter>& chapters, ChapterQueue& queue,
                    book::BookFile& book, const KeptChapterMaker& keep_chapter,
                    DownloadObserver& observer, DownloadResult& result) {
    observer.progress(result.progress);
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const BookChapter& chapter = chapters[i];
        book::FileStatus written;
        if (chapter.kept >= 0) {
            base::Expected<book::PreparedChapter, std::string> kept =
                keep_chapter ? keep_chapter(chapter, static_cast<int>(i) + 1)
                             : base::unexpected(std::string("nothing keeps chapters"));
            if (!kept) {
                result.outcome = DownloadOutcome::failed;
                result.error = kept.error();
                return false;
            }
            written = book.add_prepared_chapter(std::move(*kept));
            if (!written) {
                result.outcome = DownloadOutcome::failed;
                result.error = written.error().message();
                return false;
            }
            continue;
        }
        std::optional<FetchedChapter> fetched;
        if (!queue.next_in_order(fetched)) return false;
        if (fetched) {
            result.progress.bytes_received += fetched->text_bytes;
            written = book.add_prepared_chapter(std::move(fetched->prepared));
        } else {
            result.failed_chapters.push_back(chapter.name);
            written = book.add_failed_chapter(chapter.name, chapter.address);
        }
        if (!written) {
            result.outcome = DownloadOutcome::failed;
            result.error = written.error().message();
            return false;
        }
        ++result.progress.chapters_done;
        observer.progress(result.progress);
    }
    return true;
}

}  // namespace

DownloadResult download_book(const std::vector<BookChapter>& chapters, book::BookFile& book,
                             DownloadObserver& observer, worker::StopToken stop,
                             const DownloadSettings& settings) {
    DownloadResult result;
    std::vector<std::size_t> to_fetch;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        if (chapters[i].kept < 0) to_fetch.push_back(i);
    }
    result.progress.chapter_count = static_cast<int>(to_fetch.size());
    const ChapterFetcher fetch = settings.fetch_chapter
                                     ? settings.fetch_chapter
                                     : [](std::string_view address, worker::StopToken token) {
                                           return fetch_chapter_text(address, std::move(token));
                                       };

    ChapterQueue queue(to_fetch.size());
    std::exception_ptr failure;
    try {
        ChapterFetches fetches(chapters, to_fetch, book, queue, fetch, settings.first_retry_pause);
        const std::stop_callback forward(stop, [&] { fetches.stop(); });
        const bool all_written =
            write_in_order(chapters, queue, book, settings.keep_chapter, observer, result);
        fetches.stop_and_join();
        failure = queue.failure();
        const bool whole = all_written && result.outcome == DownloadOutcome::complete && !failure;
        // The check runs right before the rename, once the book is complete: what another
        // program wrote while the book was put together is seen too.
        std::string refused;
        book::ReplaceCheck check;
        if (settings.before_commit) {
            check = [&] { return refused = settings.before_commit(); };
        }
        if (whole) {
            if (book::FileStatus committed = book.commit(stop, check); !committed) {
                result.outcome = DownloadOutcome::failed;
                result.error = refused.empty() ? committed.error().message() : refused;
            }
        }
    } catch (...) {
        // The fetches were stopped and joined on the way out.
        failure = std::current_exception();
    }
    if (failure) {
        result.outcome = DownloadOutcome::failed;
        result.error = worker::exception_reason(failure);
        worker::say_failure("the download", result.error);
    } else if (!book.committed() &&
               (stop.stop_requested() || result.outcome == DownloadOutcome::complete)) {
        // A stop is what ended it, whatever the step it cut short answered.
        result.outcome = DownloadOutcome::cancelled;
        result.error.clear();
    }
    book.abandon();  // nothing when the book is in place
    return result;
}

}  // namespace vardelle::scrape
