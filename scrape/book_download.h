#pragma once
// Downloading a whole book: every chapter of a details window's list fetched and cleaned
// as the reader shows it, a few at a time, and handed on in list order.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scrape/worker.h"
#include "scrape/worker_pauses.h"

namespace vardelle::scrape {

// One chapter as the details window lists it (GBK name, full address).
struct BookChapter {
    std::string name;
    std::string address;
};

// At most this many chapter pages are fetched at once: enough to hide one page's round
// trip behind the others, few enough not to look like an attack to the site.
inline constexpr int kParallelChapterFetches = 4;

// Chapters fetched ahead of the next one to hand on, counting it: enough to keep every
// fetch busy while one slow chapter holds the order up, and a bound on what is held in
// memory.
inline constexpr int kChaptersFetchedAhead = 4 * kParallelChapterFetches;

// A chapter that cannot be had is tried this many times more, after a pause that grows
// each time (WorkerPauses::chapter_retry, then twice as long each time).
inline constexpr int kChapterRetries = 3;

// Where the chapters go, strictly in list order, on the download's own thread.
class ChapterSink {
public:
    virtual ~ChapterSink() = default;
    // False ends the download (the sink could not write).
    virtual bool add_chapter(std::string_view name, std::string_view text) = 0;
    virtual bool add_failed_chapter(std::string_view name) = 0;
};

struct DownloadProgress {
    int chapters_done = 0;  // handed to the sink, failed ones included
    int chapter_count = 0;
    std::uint64_t bytes_received = 0;  // cleaned text, as the sink got it
};

// What the download tells whoever watches it, on the download's own thread.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void progress(const DownloadProgress& progress) = 0;
};

enum class DownloadOutcome {
    complete,    // every chapter handed on (some may have failed)
    cancelled,   // a stop request ended it
    sink_failed  // the sink refused a chapter
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::complete;
    DownloadProgress progress;
    std::vector<std::string> failed_chapters;  // GBK names, in list order
};

// Fetches every chapter with fetch_chapter_text, at most kParallelChapterFetches at once,
// each failure (no page, or no content block) retried up to kChapterRetries times, and
// hands them to `sink` in list order. Only a few chapters beyond the next one to hand on
// are held at any time, so memory stays flat whatever the length of the book. A stop
// request aborts the transfers in flight and the pauses at once.
DownloadResult download_book(
    const std::vector<BookChapter>& chapters, ChapterSink& sink, DownloadObserver& observer,
    StopToken stop, std::chrono::milliseconds first_retry_pause = WorkerPauses{}.chapter_retry);

}  // namespace vardelle::scrape
