// Whole-book downloads from the sample site on loopback, beside a bare libcurl multi loop
// that fetches the same chapter pages over the same number of connections: the time, the
// chapters a second, and how far resident memory rises above where it stood.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "book/writer/book_file.h"
#include "scrape/book_download.h"
#include "scrape/book_update.h"
#include "scrape/chapter_catalogue.h"
#include "text/codepage.h"
#include "tools/bench/bench_site.h"
#include "tools/process_memory/process_memory.h"

namespace {

using vardelle::sample_site::SampleLibrary;
using vardelle::sample_site::SampleSite;
namespace scrape = vardelle::scrape;
namespace book = vardelle::book;

// Passed as the book number in `state.range(0)`, beside
// `SampleLibrary::kTwentyThousandChapterBook`, in both argument lists below.
constexpr int kLongNovel = 1;  // the sample novel of 2,345 chapters

// Every benchmark goes through this one accessor, so they all address the same site and the same
// base URL.
SampleSite& site() { return vardelle::bench::bench_site(); }

// Scrapes the entries from the book's page on the site and turns each href into a full chapter
// address against the site's base URL. The result keeps the order `scrape_chapter_entries`
// returns.
std::vector<scrape::BookChapter> chapters_of(int book) {
    std::vector<scrape::BookChapter> chapters;
    for (const scrape::ChapterEntry& entry :
         scrape::scrape_chapter_entries(site().book_page(book))) {
        chapters.push_back({entry.name, scrape::chapter_address(site().base_url(), entry.href)});
    }
    return chapters;
}

// Resident memory now, with the peak reset to it.
long resident_with_peak_reset() {
    // The peak must be reset before resident memory is read. A later `peak_resident_kib() -
    // before` then measures only how far the work that follows rose above this point.
    vardelle::process_memory::reset_peak_resident();
    return vardelle::process_memory::resident_kib();
}

// The chapter count times the iterations is marked `kIsRate`, so the library divides it by the
// elapsed time. For example, 2,345 chapters in one iteration of 2.0 s gives 1,172.5 a second. The
// peak rise is in MiB (KiB / 1024). It is only meaningful after `resident_with_peak_reset()` has
// been called before the work.
void report(benchmark::State& state, std::size_t chapters, long resident_before) {
    state.counters["chapters_per_second"] = benchmark::Counter(
        static_cast<double>(chapters * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rise_MB"] =
        static_cast<double>(vardelle::process_memory::peak_resident_kib() - resident_before) /
        1024.0;
}

// Notes when the last chapter has been written.
class CommitClock : public scrape::DownloadObserver {
public:
    // Holds a reference to the caller's time point, which must outlive the observer. The count is
    // narrowed to int to compare with `chapters_done`.
    CommitClock(std::size_t chapter_count, std::chrono::steady_clock::time_point& last_chapter)
        : m_chapter_count(static_cast<int>(chapter_count)), m_last_chapter(last_chapter) {}
    void progress(const scrape::DownloadProgress& progress) override {
        // Only a report at the full count sets the time. If several reports arrive at that count,
        // the last one stands.
        if (progress.chapters_done == m_chapter_count) {
            m_last_chapter = std::chrono::steady_clock::now();
        }
    }

private:
    int m_chapter_count;
    std::chrono::steady_clock::time_point& m_last_chapter;
};

void BM_Download(benchmark::State& state) {
    const auto book = static_cast<int>(state.range(0));
    const auto format = static_cast<book::BookFormat>(state.range(1));
    const std::vector<scrape::BookChapter> chapters = chapters_of(book);
    // One shared folder for every iteration, removed after the loop.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vardelle-bench";
    std::filesystem::create_directories(folder);
    const long before = resident_with_peak_reset();
    int failed = 0;
    double commit_ms = 0;
    double file_mb = 0;
    for (auto _ : state) {
        // Opened at the same path each iteration. The fourth metadata field is left empty here,
        // unlike the update benchmark, which stores the book's address.
        auto file = book::BookFile::open(folder / "book", format, {"书", "人", "类", {}});
        if (!file) {
            // After `SkipWithError` the loop must be left, hence the break.
            state.SkipWithError(file.error().message().c_str());
            break;
        }
        // Finishing the file begins when the last chapter has been written.
        std::chrono::steady_clock::time_point last_chapter;
        CommitClock observer(chapters.size(), last_chapter);
        const scrape::DownloadResult result = scrape::download_book(chapters, *file, observer, {});
        // The time from the last chapter's report to `download_book` returning. For example, a
        // last chapter at 1,800 ms and a return at 1,850 ms adds 50 ms.
        commit_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               last_chapter)
                         .count();
        // Overwritten each iteration, so only the last run's failures are checked after the loop.
        failed = static_cast<int>(result.failed_chapters.size());
        if (result.outcome != scrape::DownloadOutcome::complete) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        // File size in decimal megabytes (1e6 bytes), unlike the memory counters' 1024-based
        // units.
        file_mb = static_cast<double>(std::filesystem::file_size(folder / "book")) / 1e6;
    }
    report(state, chapters.size(), before);
    // Finishing the file after the last chapter came, part of the time above.
    state.counters["commit_ms"] = commit_ms / static_cast<double>(state.iterations());
    state.counters["file_MB"] = file_mb;
    std::filesystem::remove_all(folder);
    // A run whose outcome was complete is still marked as an error if any chapter failed.
    if (failed != 0) state.SkipWithError("chapters failed");
}

// --- Bringing a saved book up to date ---

class UpdateWatch : public scrape::UpdateObserver {
public:
    void progress(const scrape::DownloadProgress&) override {}
    // Answers yes to every few-matches question, so the update never waits on a person.
    bool confirm_few_matches(int, int) override { return true; }
};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The book downloaded whole (its time, full_ms), then, once the site has added
// `state.range(2)` chapters at its end, brought up to date (update_ms, and update_ratio:
// the update's share of the full download's time); list_ms: fetching the chapter list
// alone, which an update with nothing new costs and no more than 50 ms beside;
// peak_rise_MB: the update's peak resident memory above where it began.
void BM_Update(benchmark::State& state) {
    const auto book_id = static_cast<int>(state.range(0));
    const auto format = static_cast<book::BookFormat>(state.range(1));
    const auto added = static_cast<int>(state.range(2));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vardelle-bench-update";
    std::filesystem::create_directories(folder);
    const std::filesystem::path target =
        folder / (format == book::BookFormat::epub ? "book.epub" : "book.txt");
    const std::string book_address = site().base_url() + "/book/" + std::to_string(book_id) + "/";
    double full_ms = 0, update_ms = 0, list_ms = 0, peak_rise_mb = 0;
    int fetched = 0;
    for (auto _ : state) {
        // Each iteration first restores the book to its original chapters, so the full download
        // never includes the added ones.
        site().set_added_chapters(book_id, 0);
        const std::vector<scrape::BookChapter> chapters = chapters_of(book_id);
        auto file = book::BookFile::open(target, format,
                                         {vardelle::text::utf8_to_cp936("书"),
                                          vardelle::text::utf8_to_cp936("人"),
                                          vardelle::text::utf8_to_cp936("类"), book_address});
        if (!file) {
            state.SkipWithError(file.error().message().c_str());
            break;
        }
        // The commit time is not wanted here, but `CommitClock` still serves as the required
        // observer.
        std::chrono::steady_clock::time_point unused;
        CommitClock observer(chapters.size(), unused);
        auto started = std::chrono::steady_clock::now();
        if (scrape::download_book(chapters, *file, observer, {}).outcome !=
            scrape::DownloadOutcome::complete) {
            state.SkipWithError("the full download failed");
            break;
        }
        full_ms = milliseconds_since(started);

        // The site grows only after the full download. The list fetched next therefore already
        // includes the added chapters.
        site().set_added_chapters(book_id, added);
        started = std::chrono::steady_clock::now();
        if (!scrape::fetch_chapter_list(book_address, site().base_url(), {})) {
            state.SkipWithError("no chapter list");
            break;
        }
        list_ms = milliseconds_since(started);

        UpdateWatch watch;
        scrape::UpdateRequest request;
        request.file = target;
        request.site_base_url = site().base_url();
        request.book_address = book_address;  // as the book window gives it
        // The baseline is taken just before the update, so the full download's memory is not
        // counted in this rise.
        const long before = resident_with_peak_reset();
        started = std::chrono::steady_clock::now();
        const scrape::UpdateResult result = scrape::update_book(request, watch, {});
        update_ms = milliseconds_since(started);
        peak_rise_mb =
            static_cast<double>(vardelle::process_memory::peak_resident_kib() - before) / 1024.0;
        // With 20 added chapters the update must report updated; with 0 it must report up to date.
        const auto expected = added > 0 ? scrape::UpdateOutcome::updated
                                        : scrape::UpdateOutcome::up_to_date;
        if (result.outcome != expected) {
            state.SkipWithError(("the update ended otherwise: " + result.error).c_str());
            break;
        }
        fetched = result.download.progress.chapters_done;
    }
    // Leaves the site as it was for the benchmarks that run after this one.
    site().set_added_chapters(book_id, 0);
    state.counters["full_ms"] = full_ms;
    state.counters["update_ms"] = update_ms;
    // Guarded against a zero full time. For example, 200 ms against 4,000 ms gives 0.05.
    state.counters["update_ratio"] = full_ms > 0 ? update_ms / full_ms : 0;
    state.counters["list_ms"] = list_ms;
    // What the update costs beyond fetching the list, the figure the header bounds at 50 ms.
    state.counters["over_list_ms"] = update_ms - list_ms;
    state.counters["fetched"] = fetched;
    state.counters["peak_rise_MB"] = peak_rise_mb;
    std::filesystem::remove_all(folder);
}

// 2 books × 3 formats × 2 added counts gives 12 runs, with 20 added before 0 for each format.
void update_args(benchmark::internal::Benchmark* bench) {
    for (int book : {kLongNovel, SampleLibrary::kTwentyThousandChapterBook}) {
        for (auto format :
             {book::BookFormat::txt_utf8, book::BookFormat::txt_gbk, book::BookFormat::epub}) {
            for (int added : {20, 0}) bench->Args({book, static_cast<int>(format), added});
        }
    }
}

// One iteration each, timed on the wall clock because the work waits on the network.
BENCHMARK(BM_Update)
    ->ArgNames({"book", "format", "added"})
    ->Apply(update_args)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Counts the bytes and returns the full size. libcurl treats any other return as an error and
// aborts the transfer.
size_t discard(char*, size_t size, size_t count, void* bytes) {
    *static_cast<std::size_t*>(bytes) += size * count;
    return size * count;
}

// The same pages over the same number of connections, with nothing done to them.
void BM_BareMultiFetch(benchmark::State& state) {
    const std::vector<scrape::BookChapter> chapters = chapters_of(static_cast<int>(state.range(0)));
    const long before = resident_with_peak_reset();
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    // As many handles as the downloader's parallel chapter fetches, so both use the same number of
    // connections.
    for (int i = 0; i < scrape::kParallelChapterFetches; ++i) handles.push_back(curl_easy_init());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::size_t next = 0;
        int running = 0;
        // Once every chapter has been started, the handle is left idle instead of being re-added.
        const auto start_next = [&](CURL* easy) {
            if (next == chapters.size()) return;
            curl_easy_setopt(easy, CURLOPT_URL, chapters[next++].address.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
            curl_multi_add_handle(multi, easy);
        };
        // Each handle gets its first chapter before the transfer loop begins.
        for (CURL* easy : handles) start_next(easy);
        do {
            curl_multi_perform(multi, &running);
            int queued = 0;
            // A handle must be removed from the multi handle before it can be re-added with the
            // next address. Finished transfers are not checked for errors.
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                curl_multi_remove_handle(multi, message->easy_handle);
                start_next(message->easy_handle);
            }
            // Waits up to 1,000 ms for socket activity. The loop ends only when nothing is running
            // and no chapter is left to start.
            if (running > 0 || next < chapters.size())
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        } while (running > 0 || next < chapters.size());
    }
    // Handles are cleaned up once, after all iterations, since they are reused across them.
    for (CURL* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    report(state, chapters.size(), before);
}

// 2 books × 3 formats gives 6 download runs.
void download_args(benchmark::internal::Benchmark* bench) {
    for (int book : {kLongNovel, SampleLibrary::kTwentyThousandChapterBook}) {
        for (auto format :
             {book::BookFormat::txt_utf8, book::BookFormat::txt_gbk, book::BookFormat::epub}) {
            bench->Args({book, static_cast<int>(format)});
        }
    }
}

// The bare fetch is registered before the downloads, so its figures come first for comparison.
BENCHMARK(BM_BareMultiFetch)
    ->Arg(kLongNovel)
    ->Arg(SampleLibrary::kTwentyThousandChapterBook)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Download)
    ->Apply(download_args)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
