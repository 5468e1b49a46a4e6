/*
 * Runs one worker thread, started in the constructor, that serves chapter requests and reads
 * ahead. ask and shown record their news under m_mutex, bump m_news and wake the thread. run first
 * serves the newest asked chapter. Otherwise it picks the next read-ahead chapter that is due.
 * Otherwise it waits for news, a stop, or the earliest retry time. supply fetches outside the
 * lock, then converts the text, keeps it, marks it and hands it to the listener. The unreachable
 * flag and the retry table link read-ahead, asking and fetching.
 */
#include "scrape/chapter_supply.h"

#include <algorithm>

#include "store/chapter_store_service.h"
#include "text/codepage.h"

namespace vardelle::scrape {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

ChapterSupply::ChapterSupply(OnlineBookSource& book, store::ChapterStoreService* store,
                             const OnlineReadingSettings& settings, Listener& listener, Fetch fetch)
    : m_book(book),
      m_store(store),
      m_settings(settings),
      m_listener(listener),
      m_fetch(fetch ? std::move(fetch)
                    : Fetch([](std::string_view address, worker::StopToken stop) {
                          return try_fetch_chapter_text(address, std::move(stop));
                      })) {
    // The worker is started last, once every member it reads is ready; run may begin at once.
    m_worker = worker::Worker([this](worker::StopToken stop) { run(std::move(stop)); });
}

ChapterSupply::~ChapterSupply() {
    // Stop is requested before notify so that the waiting thread sees the stop when it wakes, and
    // join finishes before any member goes away.
    m_worker.request_stop();
    m_wake.notify_all();
    m_worker.join();
}

void ChapterSupply::ask(std::size_t index, bool again) {
    {
        const std::lock_guard lock(m_mutex);
        // The latest asked goes first: the reader has moved on from the others.
        m_asked.push_front({index, again});
        ++m_news;
    }
    m_wake.notify_all();
}

void ChapterSupply::shown(std::size_t index) {
    {
        const std::lock_guard lock(m_mutex);
        m_shown = index;
        // value_or makes the first shown chapter the furthest. The furthest never shrinks, so
        // moving back still reads ahead from the furthest point reached.
        m_furthest_shown = std::max(m_furthest_shown.value_or(index), index);
        ++m_news;
    }
    m_wake.notify_all();
}

void ChapterSupply::site_unreachable(const FetchFailure& why) {
    const std::lock_guard lock(m_mutex);
    // No news is counted and nothing is notified; the flag takes effect the next time the loop
    // looks at it.
    m_unreachable = why;
}

std::optional<std::size_t> ChapterSupply::next_ahead_locked(Clock::time_point now,
                                                            Clock::time_point& wake) {
    // Nothing is read ahead before any chapter is shown, when read_ahead is zero or negative, or
    // while the site is unreachable.
    if (!m_shown || m_settings.read_ahead <= 0 || m_unreachable) return std::nullopt;
    const std::size_t count = m_book.info().chapters.size();
    // Shown 5, furthest 8, read_ahead 3, 100 chapters: last is 12, so indexes 6 to 11 are scanned
    // until three wanted ones are found.
    const std::size_t last =
        std::min(count, *m_furthest_shown + 1 + static_cast<std::size_t>(m_settings.read_ahead));
    int wanted = 0;
    for (std::size_t index = *m_shown + 1; index < last && wanted < m_settings.read_ahead;
         ++index) {
        // Chapters already at hand, or with no key, are skipped and do not count toward
        // read_ahead.
        if (m_book.chapter_at_hand(index) || m_book.chapter_key(index).empty()) continue;
        ++wanted;
        const auto retry = m_retries.find(index);
        if (retry == m_retries.end()) return index;
        // A chapter that has been given up still counts as wanted, so it does not pull in a
        // chapter further on.
        if (retry->second.failures > m_settings.retries) continue;  // given up
        if (retry->second.not_before <= now) return index;
        // wake keeps the earliest end of a pending pause, which bounds the wait in run.
        wake = std::min(wake, retry->second.not_before);
    }
    return std::nullopt;
}

void ChapterSupply::run(worker::StopToken stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (!m_asked.empty()) {
            const Asked asked = m_asked.front();
            m_asked.pop_front();
            if (asked.index >= m_book.info().chapters.size()) continue;
            if (!asked.again && m_book.chapter_at_hand(asked.index)) continue;
            // The lock is released around the listener call so that the listener may call ask or
            // shown without deadlocking on m_mutex.
            if (!asked.again && m_unreachable) {
                const FetchFailure why = *m_unreachable;
                lock.unlock();
                m_listener.chapter_failed(asked.index, why);
                lock.lock();
                continue;
            }
            lock.unlock();
            const std::optional<FetchFailure> failed = supply(asked.index, stop);
            // Only asked chapters report failure; read-ahead failures are counted in m_retries
            // instead.
            if (failed && !stop.stop_requested()) m_listener.chapter_failed(asked.index, *failed);
            lock.lock();
            continue;
        }
        Clock::time_point wake = Clock::time_point::max();
        const std::optional<std::size_t> ahead = next_ahead_locked(Clock::now(), wake);
        if (!ahead) {
            // The snapshot of m_news lets the wait end only on new asks or shows, on a stop, or at
            // `wake`; the loop then looks again.
            const std::uint64_t seen = m_news;
            const auto due = [&] { return m_news != seen; };
            if (wake == Clock::time_point::max()) {
                m_wake.wait(lock, stop, due);
            } else {
                m_wake.wait_until(lock, stop, wake, due);
            }
            continue;
        }
        lock.unlock();
        const std::optional<FetchFailure> failed = supply(*ahead, stop);
        lock.lock();
        if (!failed || stop.stop_requested()) continue;
        Retry& retry = m_retries[*ahead];
        // The pause doubles with each failure, and the exponent is capped at 10. With a 2 s first
        // pause, failures 0, 1 and 2 give 2 s, 4 s and 8 s.
        retry.not_before =
            Clock::now() + m_settings.first_retry_pause * (1 << std::min(retry.failures, 10));
        ++retry.failures;
    }
}

std::optional<FetchFailure> ChapterSupply::supply(std::size_t index, worker::StopToken stop) {
    // The address is copied before the fetch begins.
    const std::string address = m_book.info().chapters[index].address;
    auto fetched = m_fetch(address, stop);
    // When stopped during the fetch, nothing is kept and no failure is returned.
    if (stop.stop_requested()) return std::nullopt;
    if (!fetched) {
        if (fetched.error().site_unreachable) {
            const std::lock_guard lock(m_mutex);
            m_unreachable = fetched.error();
        }
        return fetched.error();
    }
    {
        // It answered: whatever kept it from answering before is over.
        const std::lock_guard lock(m_mutex);
        m_unreachable.reset();
        m_retries.erase(index);
    }
    // The site's bytes are code page 936; the store and the listener get UTF-8.
    std::string text = text::cp936_to_utf8(*fetched);
    if (m_store != nullptr)
        m_store->keep_chapter(m_book.book_key(), m_book.chapter_key(index), text);
    m_book.mark_kept(index);
    m_listener.chapter_came(index, text);
    return std::nullopt;
}

}  // namespace vardelle::scrape
