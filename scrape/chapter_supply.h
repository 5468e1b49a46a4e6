#pragma once
// ChapterSupply: the chapters of an online book on the shelf fetched from the site for the
// window that shows it, on a thread of its own, one request at a time: first the chapter
// the reader asks for, then, while a chapter is shown, the chapters after it that are not
// at hand, up to a set number beyond the furthest one shown (reading ahead). Each chapter
// fetched is kept in the chapter store and marked kept in the book, then handed over.
//
// A chapter read ahead that fails is tried again a few times, the pause growing; a site
// that does not answer at all is not asked again for the rest of the list (a chapter asked
// for then fails at once with the reason), unless the reader asks for one again, or the
// list's own fetch reaches it. Destroying the supply stops it at once (a transfer in
// flight is aborted) and joins it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "scrape/chapter_text.h"
#include "scrape/online_book.h"
#include "worker/worker.h"

namespace vardelle::store {
class ChapterStoreService;
}

namespace vardelle::scrape {

class ChapterSupply {
public:
    // Told on the supply's own thread.
    class Listener {
    public:
        virtual ~Listener() = default;
        // Chapter `index` came (its text UTF-8, as the book gives it), asked for or read ahead.
        virtual void chapter_came(std::size_t index, const std::string& text) = 0;
        // Chapter `index`, asked for, could not be had.
        virtual void chapter_failed(std::size_t index, const FetchFailure& why) = 0;
    };
    using Fetch = std::function<base::Expected<std::string, FetchFailure>(std::string_view address,
                                                                          worker::StopToken)>;

    // `store` may be null (no store to keep chapters in: they are handed over all the same).
    ChapterSupply(OnlineBookSource& book, store::ChapterStoreService* store,
                  const OnlineReadingSettings& settings, Listener& listener, Fetch fetch = {});
    ~ChapterSupply();
    ChapterSupply(const ChapterSupply&) = delete;
    ChapterSupply& operator=(const ChapterSupply&) = delete;

    // The reader asks for chapter `index` now, before anything read ahead; `again`: even
    // when it is kept (fetched anew, replacing what was kept), and even when the site did
    // not answer before.
    void ask(std::size_t index, bool again = false);
    // The reader shows chapter `index`: the chapters after it are read ahead.
    void shown(std::size_t index);
    // The site did not answer the list's own fetch: as if a chapter's had not.
    void site_unreachable(const FetchFailure& why);

private:
    struct Asked {
        std::size_t index;
        bool again;
    };
    void run(worker::StopToken stop);
    // The next chapter to read ahead and whether its pause is over; nothing when none is due.
    std::optional<std::size_t> next_ahead_locked(std::chrono::steady_clock::time_point now,
                                                 std::chrono::steady_clock::time_point& wake);
    // Fetches and hands over chapter `index`; the failure when it could not be had.
    std::optional<FetchFailure> supply(std::size_t index, worker::StopToken stop);

    OnlineBookSource& m_book;
    store::ChapterStoreService* m_store;
    const OnlineReadingSettings m_settings;
    Listener& m_listener;
    Fetch m_fetch;

    std::mutex m_mutex;
    std::condition_variable_any m_wake;  // waits end on a stop request too
    std::deque<Asked> m_asked;
    std::optional<std::size_t> m_shown;
    std::optional<std::size_t> m_furthest_shown;
    std::optional<FetchFailure> m_unreachable;
    struct Retry {
        int failures = 0;
        std::chrono::steady_clock::time_point not_before{};
    };
    std::map<std::size_t, Retry> m_retries;
    std::uint64_t m_news = 0;  // counts what was asked and shown: a waiting thread looks again
    worker::Worker m_worker;   // last: it goes first, before what it uses
};

}  // namespace vardelle::scrape
