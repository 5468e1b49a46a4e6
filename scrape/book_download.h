#pragma once
// Downloading a whole book: every chapter of a details window's list fetched and cleaned
// as the reader shows it, a few at a time, and written in list order to a book file that
// is put in place only when the whole book is in it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "book/writer/book_file.h"
#include "scrape/worker_pauses.h"
#include "worker/worker.h"

namespace vardelle::scrape {

// One chapter as the details window lists it (GBK name, full address).
struct BookChapter {
    std::string name;
    std::string address;
    // In an update: the chapter of the book being updated whose text this one keeps (its
    // index there), taken from the file instead of fetched; -1 for one to fetch.
    int kept = -1;
};

// At most this many chapter pages are fetched at once: enough to hide one page's round
// trip behind the others, few enough not to look like an attack to the site.
inline constexpr int kParallelChapterFetches = 4;

// Chapters fetched ahead of the next one to hand on, counting it: enough to keep every
// fetch busy while one slow chapter holds the order up, and a bound on what is held in
// memory.
inline constexpr int kChaptersFetchedAhead = 4 * kParallelChapterFetches;

// And no new chapter is fetched while the chapters waiting for an earlier one hold this
// many bytes: a site whose every page is as long as a transfer keeps could otherwise make
// the window hold kChaptersFetchedAhead such chapters. What a download holds stays at the
// chapters in flight and this much.
inline constexpr std::uint64_t kBytesFetchedAhead = 64 * 1024 * 1024;

// A chapter that cannot be had is tried this many times more, after a pause that grows
// each time (WorkerPauses::chapter_retry, then twice as long each time).
inline constexpr int kChapterRetries = 3;

// Counts only the chapters fetched: an update's kept chapters are not.
struct DownloadProgress {
    int chapters_done = 0;  // written to the book, failed ones included
    int chapter_count = 0;
    std::uint64_t bytes_received = 0;  // cleaned text, as the book got it
};

// What the download tells whoever watches it, on the download's own thread.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void progress(const DownloadProgress& progress) = 0;
};

// The cleaned text of the chapter page at `address`, empty when it cannot be had; a stop
// request aborts it.
using ChapterFetcher = std::function<std::string(std::string_view address, worker::StopToken stop)>;

// A kept chapter made ready for place `number` (from 1) of the book, or why it cannot be.
using KeptChapterMaker =
    std::function<base::Expected<book::PreparedChapter, std::string>(const BookChapter&, int number)>;

struct DownloadSettings {
    // The reader's own fetch and cleaning (fetch_chapter_text) unless another is given.
    ChapterFetcher fetch_chapter;
    // Makes the chapters an update keeps (BookChapter::kept), on the writing thread.
    KeptChapterMaker keep_chapter;
    // Asked once the book is complete and synced beside its file, right before it is
    // renamed over it: a reason ("" for none) abandons it, and the download fails with that
    // reason.
    std::function<std::string()> before_commit;
    std::chrono::milliseconds first_retry_pause = WorkerPauses{}.chapter_retry;
};

enum class DownloadOutcome {
    complete,   // every chapter written (some may have failed) and the file in place
    cancelled,  // a stop request ended it; no file was put in place
    failed      // the file could not be written, or something went wrong; no file either
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::complete;
    DownloadProgress progress;
    std::vector<std::string> failed_chapters;  // GBK names, in list order
    std::string error;                         // why it failed, ready to show
};

// Fetches every chapter but those kept (which settings.keep_chapter makes), at most
// kParallelChapterFetches at once, each failure (no page, or
// no content block) retried up to kChapterRetries times, has each made ready for the book
// on the thread that fetched it (BookFile::prepare_chapter), writes them to `book` in list
// order on the calling thread and commits it. Only a few chapters beyond the next one to
// write are held at any time, so memory stays flat whatever the length of the book. A stop
// request aborts the transfers in flight and the pauses at once and, up to the moment the
// file is in place, abandons the book. Whatever goes wrong, an exception in a fetch or in
// the observer included, the fetches are stopped and joined and the book abandoned before
// this returns.
DownloadResult download_book(const std::vector<BookChapter>& chapters, book::BookFile& book,
                             DownloadObserver& observer, worker::StopToken stop,
                             const DownloadSettings& settings = {});

}  // namespace vardelle::scrape
