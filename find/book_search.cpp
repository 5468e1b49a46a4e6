#include "find/book_search.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace vardelle::find {
namespace {

using Clock = std::chrono::steady_clock;

// Chapters claimed by a thread at a time: few enough that the first hits are told at
// once, enough that threads rarely meet at the counter.
constexpr std::size_t kChaptersPerBatch = 16;
// How far the helpers may read ahead of the batches told: the hits held waiting stay
// bounded while the caller waits for a window to take what it told.
constexpr std::size_t kBatchesAhead = 32;

struct Batch {
    std::vector<Hit> hits;
    SearchCounts counts;  // of this batch's chapters alone
    bool done = false;
};

void add_counts(SearchCounts& total, const SearchCounts& more) {
    total.chapters_done += more.chapters_done;
    total.hits += more.hits;
    total.chapters_with_hits += more.chapters_with_hits;
    total.not_at_hand += more.not_at_hand;
    total.not_downloaded += more.not_downloaded;
    total.unreadable += more.unreadable;
}

class Search {
public:
    Search(book::BookSource& book, const FindWords& words, SearchReport& report,
           const SearchSettings& settings, std::stop_token stop)
        : m_book(book),
          m_words(words),
          m_report(report),
          m_settings(settings),
          m_stop(std::move(stop)),
          m_batch_count((book.info().chapters.size() + kChaptersPerBatch - 1) / kChaptersPerBatch) {
        m_told.chapters = book.info().chapters.size();
    }

    base::Expected<SearchCounts, std::string> run() {
        auto matcher = WordMatcher::create(m_words);
        if (!matcher) return base::unexpected(std::move(matcher.error()));
        {
            std::vector<std::jthread> helpers;
            const unsigned more = std::max(1u, m_settings.threads) - 1;
            for (unsigned i = 0; i < more && i + 1 < m_batch_count; ++i) {
                helpers.emplace_back([this] { help(); });
            }
            // However this thread leaves (stopped, or a failure thrown), the helpers stop and
            // are joined before what they read goes.
            struct StopHelpers {
                Search& search;
                ~StopHelpers() { search.stop_helpers(); }
            } stop_helpers_on_leaving{*this};
            lead(*matcher);
        }
        if (m_helper_failure) std::rethrow_exception(m_helper_failure);
        if (!m_stop.stop_requested()) m_report.finished(m_told);
        return m_told;
    }

private:
    // The helpers also stop when the caller leaves, whyever it does.
    bool stopped() const { return m_stop.stop_requested() || m_helpers_stop.load(); }

    void stop_helpers() {
        {
            std::lock_guard lock(m_mutex);
            m_helpers_stop = true;
        }
        m_changed.notify_all();
    }

    // The calling thread: reads batches as the helpers do, and tells what is done, in order.
    void lead(WordMatcher& matcher) {
        for (std::size_t index = m_next_batch++; index < m_batch_count && !stopped();
             index = m_next_batch++) {
            read_batch(index, matcher);
            tell_done(false);
        }
        // The helpers' last batches.
        while (!stopped()) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, m_stop, [&] {
                    return m_first_untold == m_batch_count || m_helpers_stop ||
                           (!m_untold.empty() && m_untold.front().done);
                });
                if (m_first_untold == m_batch_count || m_stop.stop_requested()) break;
            }
            tell_done(false);
        }
        if (!stopped()) tell_done(true);
    }

    // What a helper throws ends the search, and is thrown again on the calling thread once
    // the helpers are joined: a thread's own failure would end the program.
    void help() {
        try {
            read_beside();
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_helper_failure) m_helper_failure = std::current_exception();
            m_helpers_stop = true;
        }
        m_changed.notify_all();
    }

    void read_beside() {
        std::optional<WordMatcher> matcher;
        if (auto made = WordMatcher::create(m_words)) matcher.emplace(std::move(*made));
        if (!matcher) return;  // the caller's did compile: only memory can be short here
        for (std::size_t index = m_next_batch++; index < m_batch_count; index = m_next_batch++) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, m_stop, [&] {
                return m_helpers_stop || index < m_first_untold + kBatchesAhead;
            });
            if (stopped()) return;
            lock.unlock();
            read_batch(index, *matcher);
        }
    }

    void read_batch(std::size_t index, WordMatcher& matcher) {
        Batch batch;
        SearchCounts& counts = batch.counts;
        const std::size_t first = index * kChaptersPerBatch;
        const std::size_t end = std::min(first + kChaptersPerBatch, m_told.chapters);
        std::vector<std::size_t> searched;
        for (std::size_t chapter = first; chapter < end; ++chapter) {
            if (!m_book.chapter_at_hand(chapter)) {
                ++counts.not_at_hand;
            } else if (m_book.failed_chapter(chapter)) {
                ++counts.not_downloaded;
            } else {
                searched.push_back(chapter);
            }
        }
        // Lines only for the hits that may still be listed: the room left when this batch
        // began is more than it can be when the batch is told.
        const std::size_t room =
            m_settings.listed_hits - std::min(m_settings.listed_hits, m_listed.load());
        m_book.chapter_texts(searched, [&](std::size_t chapter, auto text) {
            if (stopped()) return false;
            if (!text) {
                ++counts.unreadable;
                return true;
            }
            std::size_t found = 0;
            matcher.for_each_hit(*text, [&](TextSpan span) {
                ++found;
                if (batch.hits.size() < room) {
                    batch.hits.push_back({chapter, span, hit_line(*text, span)});
                }
            });
            counts.hits += found;
            if (found > 0) ++counts.chapters_with_hits;
            return true;
        });
        if (stopped()) return;
        counts.chapters_done = end - first;
        batch.done = true;
        {
            std::lock_guard lock(m_mutex);
            m_untold.resize(std::max(m_untold.size(), index - m_first_untold + 1));
            m_untold[index - m_first_untold] = std::move(batch);
        }
        m_changed.notify_all();
    }

    // Takes the batches done, in order, and tells them: the first hits at once, the rest at
    // most once a report interval, everything when `last`.
    void tell_done(bool last) {
        bool took = false;
        {
            std::lock_guard lock(m_mutex);
            while (!m_untold.empty() && m_untold.front().done) {
                Batch& batch = m_untold.front();
                const std::size_t room = m_settings.listed_hits - m_told.listed;
                const std::size_t taken = std::min(room, batch.hits.size());
                std::move(batch.hits.begin(), batch.hits.begin() + static_cast<long>(taken),
                          std::back_inserter(m_hits_due));
                m_told.listed += taken;
                add_counts(m_told, batch.counts);
                m_untold.pop_front();
                ++m_first_untold;
                took = true;
            }
            m_listed = m_told.listed;
        }
        if (took) m_changed.notify_all();
        const Clock::time_point now = Clock::now();
        const bool first_hits = !m_told_any_hits && !m_hits_due.empty();
        if (!last && !first_hits && now - m_last_told < m_settings.report_interval) return;
        if (!took && !last && m_hits_due.empty()) return;
        m_told_any_hits = m_told_any_hits || !m_hits_due.empty();
        m_last_told = now;
        m_report.found(std::exchange(m_hits_due, {}), m_told);
    }

    book::BookSource& m_book;
    const FindWords& m_words;
    SearchReport& m_report;
    const SearchSettings& m_settings;
    std::stop_token m_stop;
    const std::size_t m_batch_count;
    std::atomic<std::size_t> m_next_batch{0};
    std::atomic<bool> m_helpers_stop{false};
    std::exception_ptr m_helper_failure;  // guarded by m_mutex until the helpers are joined
    // Hits listed so far, for the threads to make no more lines than can be listed.
    std::atomic<std::size_t> m_listed{0};

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<Batch> m_untold;  // from batch m_first_untold on
    std::size_t m_first_untold = 0;

    // The caller's own: what has been told, and what is due to be.
    SearchCounts m_told;
    std::vector<Hit> m_hits_due;
    bool m_told_any_hits = false;
    Clock::time_point m_last_told = Clock::now();
};

}  // namespace

unsigned SearchSettings::default_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

base::Expected<SearchCounts, std::string> search_book(book::BookSource& book,
                                                      const FindWords& words, SearchReport& report,
                                                      std::stop_token stop,
                                                      const SearchSettings& settings) {
    return Search(book, words, report, settings, std::move(stop)).run();
}

}  // namespace vardelle::find
