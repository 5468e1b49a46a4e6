// Finding words anywhere in the sample site's 20,000-chapter book, as TXT (UTF-8 and GBK)
// and as EPUB, the book open as its window holds it and the file in the page cache: a word
// with few hits (planted in six chapters, the last across a line break in the last
// chapter) and one with thousands (a word of the sample text, in most chapters).
//
// first_hit_ms: from the search's start to the first hits told; whole_ms: to the whole book
// searched (the medians of the runs); peak_growth_kb: the most the resident memory grew
// during a search, the kernel's peak reset first (the largest of the runs); stop_ms: from a
// stop requested as the first hits come (as typing again does) to the search returned.
// floor_ms: the bare floor, a memmem count of the word over the book's text (UTF-8, as
// the search matches it) already in memory, one thread.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "book/reader/book_source.h"
#include "find/book_search.h"
#include "tools/bench/sample_book_file.h"
#include "tools/process_memory/process_memory.h"

namespace {

namespace book = vardelle::book;
namespace find = vardelle::find;
using Clock = std::chrono::steady_clock;
using vardelle::process_memory::peak_resident_kib;
using vardelle::process_memory::reset_peak_resident;
using vardelle::process_memory::resident_kib;

constexpr const char* kFewHitsWord = "青铜罗盘";
constexpr const char* kThousandsWord = "石桥";
constexpr int kRuns = 9;

void plant_rare_word(int chapter, std::string& text) {
    for (const int planted : {700, 4200, 9000, 13000, 17500}) {
        if (chapter == planted) text += "    箱底压着一只青铜罗盘。\r\n";
    }
    if (chapter == vardelle::bench::kSampleBookChapters) {
        text += "    他把青铜\r\n    罗盘还给了掌柜。\r\n";
    }
}

const std::filesystem::path& book_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bench-find-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(book_folder()); });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Each format's book, written once per process.
const std::filesystem::path& book_file(book::BookFormat format) {
    static std::map<int, std::filesystem::path> written;
    const int key = static_cast<int>(format);
    if (auto found = written.find(key); found != written.end()) return found->second;
    const std::filesystem::path target =
        book_folder() /
        ("book-" + std::to_string(key) + (format == book::BookFormat::epub ? ".epub" : ".txt"));
    const std::string failure = vardelle::bench::write_sample_book(target, format, plant_rare_word);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return written[key] = target;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

class TimedReport : public find::SearchReport {
public:
    explicit TimedReport(std::stop_source* stop_at_first_hits = nullptr)
        : m_stop(stop_at_first_hits) {}

    void found(std::vector<find::Hit> hits, const find::SearchCounts&) override {
        if (hits.empty() || first_hit_ms >= 0) return;
        first_hit_ms = milliseconds_since(started);
        if (m_stop != nullptr) {
            stop_requested = Clock::now();
            m_stop->request_stop();
        }
    }
    void finished(const find::SearchCounts&) override {}

    Clock::time_point started = Clock::now();
    Clock::time_point stop_requested;
    double first_hit_ms = -1;

private:
    std::stop_source* m_stop;
};

// The bare floor: the word counted over the whole text in memory by memmem.
double floor_milliseconds(book::BookSource& source, const std::string& word, std::size_t& count) {
    std::string text;
    for (std::size_t i = 0; i < source.info().chapters.size(); ++i) {
        text += source.chapter_text(i).value_or("");
    }
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point start = Clock::now();
        count = 0;
        const char* at = text.data();
        const char* const end = text.data() + text.size();
        while (const void* hit =
                   ::memmem(at, static_cast<std::size_t>(end - at), word.data(), word.size())) {
            ++count;
            at = static_cast<const char*>(hit) + word.size();
        }
        runs.push_back(milliseconds_since(start));
    }
    return median(runs);
}

void BM_FindInBook(benchmark::State& state) {
    const auto format = static_cast<book::BookFormat>(state.range(0));
    const std::string word = state.range(1) == 0 ? kFewHitsWord : kThousandsWord;
    auto opened = book::open_book_file(book_file(format));
    if (!opened) {
        state.SkipWithError(opened.error().message().c_str());
        return;
    }
    book::BookSource& source = **opened;
    const auto words = find::FindWords::parse(word);
    if (!words) {
        state.SkipWithError("the words were refused");
        return;
    }

    std::vector<double> first_hit, whole;
    long peak_growth_kb = 0;
    find::SearchCounts counts;
    for (auto _ : state) {
        reset_peak_resident();
        const long before = resident_kib();
        TimedReport report;
        const auto searched = find::search_book(source, *words, report, {});
        whole.push_back(milliseconds_since(report.started));
        if (!searched) {
            state.SkipWithError(searched.error().c_str());
            return;
        }
        counts = *searched;
        first_hit.push_back(report.first_hit_ms);
        peak_growth_kb = std::max(peak_growth_kb, peak_resident_kib() - before);
    }

    std::vector<double> stops;
    for (int run = 0; run < kRuns; ++run) {
        std::stop_source stop;
        TimedReport report(&stop);
        if (!find::search_book(source, *words, report, stop.get_token())) break;
        stops.push_back(milliseconds_since(report.stop_requested));
    }

    std::size_t floor_count = 0;
    state.counters["floor_ms"] = floor_milliseconds(source, word, floor_count);
    state.counters["first_hit_ms"] = median(first_hit);
    state.counters["whole_ms"] = median(whole);
    state.counters["stop_ms"] = median(stops);
    state.counters["peak_growth_kb"] = static_cast<double>(peak_growth_kb);
    state.counters["hits"] = static_cast<double>(counts.hits);
    state.counters["listed"] = static_cast<double>(counts.listed);
    state.counters["chapters_with_hits"] = static_cast<double>(counts.chapters_with_hits);
    // The floor counts the word as it stands; the search also across line breaks.
    state.counters["floor_hits"] = static_cast<double>(floor_count);
    state.counters["threads"] = static_cast<double>(find::SearchSettings::default_threads());
}

void find_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"format", "thousands"});
    for (const book::BookFormat format :
         {book::BookFormat::txt_utf8, book::BookFormat::txt_gbk, book::BookFormat::epub}) {
        for (const int word : {0, 1}) benchmark->Args({static_cast<int>(format), word});
    }
}

BENCHMARK(BM_FindInBook)
    ->Apply(find_arguments)
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
