// The scrapers end to end against the sample site on loopback, pauses off, beside a bare
// fetch of the same pages and the steps in between (conversion, matching), so the cost of
// each step shows. Listing is what the end-to-end run costs beyond fetch and matching.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/web_fetch.h"
#include "net/web_fetch_object.h"
#include "scrape/catalogue_worker.h"
#include "scrape/chapter_catalogue.h"
#include "scrape/chapter_text.h"
#include "scrape/details_window_ops.h"
#include "scrape/search_results.h"
#include "scrape/search_window_ops.h"
#include "scrape/search_worker.h"
#include "scrape/shared_state.h"
#include "scrape/site_addresses.h"
#include "text/codepage.h"
#include "text/gbk_text.h"
#include "tools/bench/bench_site.h"
#include "worker/search_run_stop.h"

namespace {

using vardelle::sample_site::SampleLibrary;
using vardelle::sample_site::SampleSite;
namespace scrape = vardelle::scrape;
namespace text = vardelle::text;
namespace net = vardelle::net;
namespace worker = vardelle::worker;

// The search and book URLs and the workers' addresses below are all built from this one accessor,
// so they name the same host.
SampleSite& site() { return vardelle::bench::bench_site(); }

// Only the search host and the base URL are filled in; every other SiteAddresses field keeps its
// default when handed to the workers.
scrape::SiteAddresses addresses() {
    scrape::SiteAddresses result;
    result.search_host = site().host();
    result.site_base_url = site().base_url();
    return result;
}

// Windows that keep only what a run needs to answer.
class NullSearchWindow : public scrape::SearchWindowOps {
public:
    void set_search_button_enabled(bool) override {}
    // Rows are only counted: clearing resets the count to zero and each added row takes the next
    // index, so rows() after a run is the number of hits it listed.
    void clear_result_rows() override { m_rows = 0; }
    int result_row_count() override { return m_rows; }
    int add_result_row(const std::string&) override { return m_rows++; }
    // The cell text goes through DoNotOptimize so that the worker's work of building each cell is
    // not discarded.
    void set_result_cell(int, int, const std::string& text) override {
        benchmark::DoNotOptimize(text.data());
    }
    void set_status_part(int, const std::string&) override {}
    // The keyword is given in CP936, the encoding the rest of this file converts page text into.
    std::string keyword_text() override { return text::utf8_to_cp936("纪事"); }
    int rows() const { return m_rows; }

private:
    int m_rows = 0;
};

class NullDetailsWindow : public scrape::DetailsWindowOps {
public:
    // Row 0 is the only result that BM_Catalogue_EndToEnd puts in the shared state, so it is
    // always the one selected.
    int selected_hit_row() override { return 0; }
    void set_caption(const std::string&) override {}
    void set_edit_text(scrape::DetailsEdit, const std::string&) override {}
    int chapter_row_count() override { return m_rows; }
    // Chapter rows are never reset here; BM_Catalogue_EndToEnd builds a new window for each run,
    // so the count covers a single run.
    int add_chapter_row(const std::string&) override { return m_rows++; }
    void set_chapter_cell(int, int, const std::string& text) override {
        benchmark::DoNotOptimize(text.data());
    }
    int selected_chapter_row() override { return -1; }
    std::string chapter_cell_text(int, int) override { return {}; }
    void set_status_part(int, const std::string&) override {}
    int rows() const { return m_rows; }

private:
    int m_rows = 0;
};

std::string search_url() {
    return "http://" + site().host() + "/cse/search?q=" + "%E7%BA%AA%E4%BA%8B" +
           "&p=1&s=30715847219033458120&entry=1";
}

// The URL ends in a slash, so id 100 gives base_url + "/book/100/"; BM_Catalogue_EndToEnd puts
// this same URL in its shared result.
std::string book_url(int id) { return site().base_url() + "/book/" + std::to_string(id) + "/"; }

// The bytes come back unconverted; BM_Catalogue_Conversion converts them with cp936_to_utf8
// itself.
std::string fetch_book(int id) {
    net::WebFetchObjectOptions options;
    options.timeout_seconds = -1;
    return net::web_fetch_object(book_url(id), options);
}

// --- The search page ---

void BM_SearchPage_BareFetch(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(net::web_fetch(search_url()));
    }
}

void BM_SearchPage_Conversion(benchmark::State& state) {
    // The page is fetched once, outside the loop, so each iteration times only bytes_to_text and
    // the UTF-8 to CP936 conversion.
    const std::string body = net::web_fetch(search_url());
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::utf8_to_cp936(text::bytes_to_text(body)));
    }
    // Throughput counts the raw body once per iteration: a 50,000-byte body over 100 iterations
    // reports 5,000,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_SearchPage_Matching(benchmark::State& state) {
    // Matching is given the page already converted to CP936, and each iteration scrapes both the
    // hit list and the hit count.
    const std::string page = text::utf8_to_cp936(net::web_fetch(search_url()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrape::scrape_search_hits(page));
        benchmark::DoNotOptimize(scrape::scrape_hit_count(page));
    }
}

void BM_SearchPage_EndToEnd(benchmark::State& state) {
    scrape::SharedState shared;
    // The shared state and the window outlive the loop, so rows() after it reflects the last run.
    shared.set_current_page(1);
    const scrape::SiteAddresses site_addresses = addresses();
    NullSearchWindow window;
    for (auto _ : state) {
        // A new SearchRunStop is made per iteration, so no run inherits the previous run's stop
        // state.
        worker::SearchRunStop stop;
        scrape::search_worker(shared, window, site_addresses, std::chrono::milliseconds{0}, stop);
    }
    // Any count other than ten rows marks the benchmark as failed, rather than reporting a time
    // for a run that listed nothing.
    if (window.rows() != 10) {
        state.SkipWithError("the search run listed no page of hits");
    }
}

// --- Catalogues of 2,000, 10,000 and 20,000 chapters ---

int book_for(std::int64_t chapters) {
    // Any argument other than 2000 or 10000 falls through to the 20,000-chapter book.
    switch (chapters) {
        case 2000:
            return SampleLibrary::kTwoThousandChapterBook;
        case 10000:
            return SampleLibrary::kTenThousandChapterBook;
        default:
            return SampleLibrary::kTwentyThousandChapterBook;
    }
}

void BM_Catalogue_BareFetch(benchmark::State& state) {
    const int id = book_for(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Every iteration fetches the same page, so the size from the last iteration alone is
        // reported as the page_bytes counter.
        bytes = fetch_book(id).size();
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}

void BM_Catalogue_Conversion(benchmark::State& state) {
    const std::string page = fetch_book(book_for(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::cp936_to_utf8(page));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// The expression's run over the page (conversion included), without reading any entry.
void BM_Catalogue_Matching(benchmark::State& state) {
    const std::string page = fetch_book(book_for(state.range(0)));
    int chapters = 0;
    for (auto _ : state) {
        // Only building the catalogue is timed; size() gives the number of chapters matched, for
        // example 2000 for the 2,000-chapter book.
        chapters = scrape::ChapterCatalogue(page).size();
    }
    if (chapters != state.range(0)) {
        state.SkipWithError("the book page did not give every chapter");
    }
}

// Matching and reading every entry back as the catalogue run does.
void BM_Catalogue_MatchingAndReading(benchmark::State& state) {
    const std::string page = fetch_book(book_for(state.range(0)));
    // A single entry is reused for every read, so the timing does not include building a new entry
    // for each chapter.
    scrape::ChapterEntry entry;
    for (auto _ : state) {
        const scrape::ChapterCatalogue catalogue(page);
        // Entries are numbered from 1 up to and including size().
        for (int i = 1; i <= catalogue.size(); ++i) {
            catalogue.read_entry(i, entry);
            benchmark::DoNotOptimize(entry.name.data());
        }
    }
}

void BM_Catalogue_EndToEnd(benchmark::State& state) {
    const int id = book_for(state.range(0));
    const auto* book = site().library().find(id);
    scrape::SharedState shared;
    // This is the one result that the details window's selected row 0 refers to.
    shared.append_result({book_url(id), text::utf8_to_cp936(book->title),
                          text::utf8_to_cp936(book->author), text::utf8_to_cp936(book->category)});
    const scrape::SiteAddresses site_addresses = addresses();
    int rows = 0;
    for (auto _ : state) {
        // A new window each iteration keeps rows() from adding up across runs, since its rows are
        // never cleared.
        NullDetailsWindow window;
        scrape::catalogue_worker(shared, window, site_addresses, std::chrono::milliseconds{0}, {});
        rows = window.rows();
    }
    if (rows != state.range(0)) {
        state.SkipWithError("the catalogue run did not list every chapter");
    }
}

// --- A chapter of about 3 MB ---

std::string huge_chapter_url() {
    // This is the first chapter page of the book that holds the large chapter.
    return site().base_url() + "/book/" + std::to_string(SampleLibrary::kHugeChapterBook) +
           "/1.html";
}

void BM_Chapter3MB_BareFetch(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = net::web_fetch_object(huge_chapter_url()).size();
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}

void BM_Chapter3MB_Matching(benchmark::State& state) {
    // The page is decoded once with bytes_to_text; each iteration then times only
    // clean_chapter_text.
    const std::string page = text::bytes_to_text(net::web_fetch_object(huge_chapter_url()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrape::clean_chapter_text(page));
    }
}

void BM_Chapter3MB_EndToEnd(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Fetching and cleaning together are timed here; the text_bytes counter can be compared
        // with the page_bytes of the bare fetch.
        bytes = scrape::fetch_chapter_text(huge_chapter_url()).size();
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

constexpr auto kUnit = benchmark::kMillisecond;

// Wall-clock time is used because much of each run is spent waiting on the loopback server rather
// than using this thread's CPU.
BENCHMARK(BM_SearchPage_BareFetch)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_SearchPage_Conversion)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_SearchPage_Matching)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_SearchPage_EndToEnd)->Unit(kUnit)->UseRealTime();
// Each catalogue benchmark runs once per chapter count, with state.range(0) carrying 2000, 10000
// or 20000.
BENCHMARK(BM_Catalogue_BareFetch)->Arg(2000)->Arg(10000)->Arg(20000)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_Catalogue_Conversion)->Arg(2000)->Arg(10000)->Arg(20000)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_Catalogue_Matching)->Arg(2000)->Arg(10000)->Arg(20000)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_Catalogue_MatchingAndReading)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(kUnit)
    ->UseRealTime();
BENCHMARK(BM_Catalogue_EndToEnd)->Arg(2000)->Arg(10000)->Arg(20000)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_Chapter3MB_BareFetch)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_Chapter3MB_Matching)->Unit(kUnit)->UseRealTime();
BENCHMARK(BM_Chapter3MB_EndToEnd)->Unit(kUnit)->UseRealTime();

}  // namespace
