#include "scrape/book_download.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "scrape/chapter_text.h"

namespace vardelle::scrape {
namespace {

// The cleaned text, or nothing once every try has failed or a stop came.
std::optional<std::string> fetch_with_retries(const std::string& address, const StopToken& stop,
                                              std::chrono::milliseconds pause) {
    for (int attempt = 0;; ++attempt) {
        std::string text = fetch_chapter_text(address, stop);
        if (!text.empty()) return text;
        // An empty address is never asked for, so trying again cannot help.
        if (address.empty() || attempt == kChapterRetries || !pause_for(pause, stop)) {
            return std::nullopt;
        }
        pause *= 2;
    }
}

// What the fetches and the hand-on share.
class ChapterQueue {
public:
    ChapterQueue(std::size_t count, StopToken stop) : m_count(count), m_stop(std::move(stop)) {}

    // The next chapter to fetch, once the reorder window has room for it; nothing when
    // every chapter is taken or a stop came.
    std::optional<std::size_t> take() {
        std::unique_lock lock(m_mutex);
        const bool room = m_changed.wait(lock, m_stop, [this] {
            return m_next_to_fetch >= m_count ||
                   m_next_to_fetch < m_next_to_hand_on + kChaptersFetchedAhead;
        });
        if (!room || m_stop.stop_requested() || m_next_to_fetch >= m_count) return std::nullopt;
        return m_next_to_fetch++;
    }

    void put(std::size_t index, std::optional<std::string> text) {
        {
            std::lock_guard lock(m_mutex);
            m_fetched.emplace(index, std::move(text));
        }
        m_changed.notify_all();
    }

    // The next chapter in list order, once fetched; false when a stop came first.
    bool next_in_order(std::optional<std::string>& text) {
        std::unique_lock lock(m_mutex);
        const bool ready = m_changed.wait(lock, m_stop, [this] {
            return !m_fetched.empty() && m_fetched.begin()->first == m_next_to_hand_on;
        });
        if (!ready || m_stop.stop_requested()) return false;
        text = std::move(m_fetched.begin()->second);
        m_fetched.erase(m_fetched.begin());
        ++m_next_to_hand_on;
        lock.unlock();
        m_changed.notify_all();  // the window has room again
        return true;
    }

private:
    const std::size_t m_count;
    const StopToken m_stop;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::size_t m_next_to_fetch = 0;
    std::size_t m_next_to_hand_on = 0;
    std::map<std::size_t, std::optional<std::string>> m_fetched;
};

}  // namespace

DownloadResult download_book(const std::vector<BookChapter>& chapters, ChapterSink& sink,
                             DownloadObserver& observer, StopToken stop,
                             std::chrono::milliseconds first_retry_pause) {
    DownloadResult result;
    result.progress.chapter_count = static_cast<int>(chapters.size());

    // The fetches stop on the caller's request, and when the sink refuses a chapter.
    std::stop_source fetches_stop;
    const std::stop_callback forward(stop, [&] { fetches_stop.request_stop(); });
    ChapterQueue queue(chapters.size(), fetches_stop.get_token());
    std::vector<std::jthread> fetches;
    const std::size_t fetch_count =
        std::min(chapters.size(), static_cast<std::size_t>(kParallelChapterFetches));
    for (std::size_t i = 0; i < fetch_count; ++i) {
        fetches.emplace_back([&, token = fetches_stop.get_token()] {
            while (const std::optional<std::size_t> index = queue.take()) {
                queue.put(*index,
                          fetch_with_retries(chapters[*index].address, token, first_retry_pause));
            }
        });
    }

    observer.progress(result.progress);
    for (const BookChapter& chapter : chapters) {
        std::optional<std::string> text;
        if (!queue.next_in_order(text)) break;
        bool accepted;
        if (text) {
            result.progress.bytes_received += text->size();
            accepted = sink.add_chapter(chapter.name, *text);
        } else {
            result.failed_chapters.push_back(chapter.name);
            accepted = sink.add_failed_chapter(chapter.name);
        }
        if (!accepted) {
            result.outcome = DownloadOutcome::sink_failed;
            break;
        }
        ++result.progress.chapters_done;
        observer.progress(result.progress);
    }
    fetches_stop.request_stop();
    fetches.clear();  // joins them
    if (result.outcome == DownloadOutcome::complete &&
        result.progress.chapters_done < result.progress.chapter_count) {
        result.outcome = DownloadOutcome::cancelled;
    }
    return result;
}

}  // namespace vardelle::scrape
