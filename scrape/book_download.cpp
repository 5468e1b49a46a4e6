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
                   m_next_to_fetch < m_next_to_hand_on + kChaptersFetchedAhead;
        });
        --m_waiting_for_room;
        if (m_stopped || m_next_to_fetch >= m_count) return std::nullopt;
        return m_next_to_fetch++;
    }

    void put(std::size_t index, std::optional<std::string> text) {
        std::unique_lock lock(m_mutex);
        m_fetched.emplace(index, std::move(text));
        const bool awaited = index == m_next_to_hand_on;
        lock.unlock();
        if (awaited) m_arrived.notify_one();
    }

    // The next chapter in list order, once fetched; false when the queue was stopped first.
    bool next_in_order(std::optional<std::string>& text) {
        std::unique_lock lock(m_mutex);
        m_arrived.wait(lock, [this] {
            return m_stopped || (!m_fetched.empty() && m_fetched.begin()->first == m_next_to_hand_on);
        });
        if (m_stopped) return false;
        text = std::move(m_fetched.begin()->second);
        m_fetched.erase(m_fetched.begin());
        ++m_next_to_hand_on;
        const bool room_awaited = m_waiting_for_room > 0;
        lock.unlock();
        if (room_awaited) m_room.notify_one();  // one more chapter may be fetched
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

private:
    const std::size_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_arrived;
    bool m_stopped = false;
    int m_waiting_for_room = 0;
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

    // The fetches stop on the caller's request, and when the sink refuses a chapter. Each
    // has a stop source of its own, so that its transfers' stop callbacks never contend
    // with the others'.
    const std::size_t fetch_count =
        std::min(chapters.size(), static_cast<std::size_t>(kParallelChapterFetches));
    ChapterQueue queue(chapters.size());
    std::vector<std::stop_source> fetch_stops(fetch_count);
    const auto stop_fetches = [&] {
        queue.stop();
        for (std::stop_source& fetch_stop : fetch_stops) fetch_stop.request_stop();
    };
    const std::stop_callback forward(stop, stop_fetches);
    std::vector<std::jthread> fetches;
    for (std::size_t i = 0; i < fetch_count; ++i) {
        fetches.emplace_back([&, token = fetch_stops[i].get_token()] {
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
    stop_fetches();
    fetches.clear();  // joins them
    if (result.outcome == DownloadOutcome::complete &&
        result.progress.chapters_done < result.progress.chapter_count) {
        result.outcome = DownloadOutcome::cancelled;
    }
    return result;
}

}  // namespace vardelle::scrape
