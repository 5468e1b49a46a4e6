// Writing a whole book of 20,000 chapters of about 6 KB to each file format: the time, the
// file's size and what the writing adds to the resident memory. Reading one back: the
// sample site's 20,000-chapter book as TXT (and the 6 KB one), from opening the file to
// its chapter list, one chapter's text, and what an open book adds to the resident
// memory; and 200 MB of text in three shapes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "book/book_file.h"
#include "book/book_source.h"
#include "text/codepage.h"
#include "tools/bench/sample_book_file.h"

namespace {

namespace book = vardelle::book;
namespace text = vardelle::text;

// --- A whole book of 20,000 chapters of about 6 KB to each file format ---
//
// Memory must not grow with the book: peak_rss_growth_kb is the peak resident size during
// the write (the kernel's peak reset first) less the resident size before it.

long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Cleaned chapter texts: lines of pseudo-random common characters, indented, CR LF.
std::vector<std::string> sample_chapters(std::size_t count, std::size_t bytes) {
    std::vector<std::string> chapters;
    unsigned seed = 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        while (text.size() < bytes) {
            text += "    ";
            for (int c = 0; c < 60; ++c) {
                seed = seed * 1103515245u + 12345u;
                text += static_cast<char>(0xB0 + (seed >> 8) % 39);
                text += static_cast<char>(0xA1 + (seed >> 16) % 94);
            }
            text += "\r\n";
        }
        chapters.push_back(std::move(text));
    }
    return chapters;
}

void BM_BookFile_20000Chapters(benchmark::State& state) {
    const auto format = static_cast<book::BookFormat>(state.range(0));
    constexpr int kChapters = 20000;
    const std::vector<std::string> texts = sample_chapters(16, 6 * 1024);
    std::string folder_pattern =
        (std::filesystem::temp_directory_path() / "bench-book-XXXXXX").string();
    if (::mkdtemp(folder_pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder = folder_pattern;
    const std::filesystem::path target = folder / "book";
    const book::BookHeader header{text::utf8_to_cp936("雾港纪事"), text::utf8_to_cp936("林晚"),
                                  text::utf8_to_cp936("玄幻")};
    long growth_kb = 0;
    std::uintmax_t file_bytes = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
        const long rss_before = status_kb("VmRSS:");
        auto file = book::BookFile::open(target, format, header);
        if (!file) {
            state.SkipWithError(file.error().message().c_str());
            break;
        }
        for (int i = 0; i < kChapters; ++i) {
            const std::string name = text::utf8_to_cp936("第" + std::to_string(i + 1) + "章");
            const book::FileStatus added = i % 1000 == 999
                                               ? file->add_failed_chapter(name)
                                               : file->add_chapter(name, texts[i % texts.size()]);
            if (!added) state.SkipWithError(added.error().message().c_str());
        }
        if (book::FileStatus committed = file->commit(); !committed) {
            state.SkipWithError(committed.error().message().c_str());
            break;
        }
        growth_kb = status_kb("VmHWM:") - rss_before;
        file_bytes = std::filesystem::file_size(target);
    }
    state.counters["peak_rss_growth_kb"] = static_cast<double>(growth_kb);
    state.counters["file_mb"] = static_cast<double>(file_bytes) / (1024.0 * 1024.0);
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_BookFile_20000Chapters)
    ->ArgName("format")
    ->Arg(static_cast<int>(book::BookFormat::txt_utf8))
    ->Arg(static_cast<int>(book::BookFormat::txt_gbk))
    ->Arg(static_cast<int>(book::BookFormat::epub))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- Reading a book file: 20,000 chapters as TXT ---
//
// open_ms: open_book_file until info() holds the chapter list; the chapter benchmark:
// one chapter's text, read and decoded. rss_growth_kb: what the open book adds to the
// resident memory (its chapter list and index, decoders and buffers); peak_growth_kb: the
// most the opening took on the way (the kernel's peak reset first). The file is in the
// page cache, as one just downloaded is.

enum class SampleBook { site, six_kb };

// A folder for the books read, removed when the program ends.
const std::filesystem::path& reading_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bench-read-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(reading_folder()); });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Each book file, written once per process.
const std::filesystem::path& book_file_of(book::BookFormat format, SampleBook kind) {
    const std::filesystem::path& folder = reading_folder();
    static std::map<std::pair<int, int>, std::filesystem::path> written;
    const auto key = std::make_pair(static_cast<int>(format), static_cast<int>(kind));
    if (auto found = written.find(key); found != written.end()) return found->second;
    const std::filesystem::path target =
        folder / ("book-" + std::to_string(key.first) + "-" + std::to_string(key.second) + ".txt");
    std::string failure;
    if (kind == SampleBook::site) {
        failure = vardelle::bench::write_sample_book(target, format);
    } else {
        const std::vector<std::string> texts = sample_chapters(16, 6 * 1024);
        auto file = book::BookFile::open(target, format, {"book", "author", "genre"});
        if (!file) std::abort();
        for (int i = 0; i < vardelle::bench::kSampleBookChapters; ++i) {
            if (!file->add_chapter(text::utf8_to_cp936("第" + std::to_string(i + 1) + "章"),
                                   texts[i % texts.size()]))
                std::abort();
        }
        if (!file->commit()) std::abort();
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return written[key] = target;
}

struct OpenFigures {
    long growth_kb;  // resident memory the open book holds
    long peak_kb;    // the most the opening took on the way
    std::size_t chapters;
};

// Opens `path` once and measures it; nothing, and the benchmark skipped with the reason,
// when it does not open.
std::optional<OpenFigures> open_measured(const std::filesystem::path& path,
                                         benchmark::State& state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
    const long before = status_kb("VmRSS:");
    auto source = book::open_book_file(path);
    if (!source) {
        state.SkipWithError(source.error().message().c_str());
        return std::nullopt;
    }
    return OpenFigures{status_kb("VmRSS:") - before, status_kb("VmHWM:") - before,
                       (*source)->info().chapters.size()};
}

void BM_TxtOpen_20000Chapters(benchmark::State& state) {
    const auto format = static_cast<book::BookFormat>(state.range(0));
    const auto kind = static_cast<SampleBook>(state.range(1));
    const std::filesystem::path& path = book_file_of(format, kind);
    // Memory first, on a fresh open.
    const std::optional<OpenFigures> memory = open_measured(path, state);
    if (!memory) return;
    std::size_t chapters = 0;
    for (auto _ : state) {
        auto source = book::open_book_file(path);
        chapters = source ? (*source)->info().chapters.size() : 0;
        benchmark::DoNotOptimize(chapters);
    }
    state.counters["chapters"] = static_cast<double>(chapters);
    state.counters["file_mb"] =
        static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    state.counters["rss_growth_kb"] = static_cast<double>(memory->growth_kb);
    state.counters["peak_growth_kb"] = static_cast<double>(memory->peak_kb);
}

void BM_TxtChapter_20000Chapters(benchmark::State& state) {
    const auto format = static_cast<book::BookFormat>(state.range(0));
    const auto kind = static_cast<SampleBook>(state.range(1));
    auto source = book::open_book_file(book_file_of(format, kind));
    if (!source) {
        state.SkipWithError(source.error().message().c_str());
        return;
    }
    std::size_t index = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A different chapter each time, across the whole book.
        index = (index + 7919) % (*source)->info().chapters.size();
        auto text = (*source)->chapter_text(index);
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["chapter_bytes"] = static_cast<double>(bytes);
}

// --- 200 MB of text: one line, lines ending in CR alone, and a long book in UTF-8 with
// a heading every 8 KB ---

enum class LargeText { one_line, cr_lines, headings };

const std::filesystem::path& large_text(LargeText kind) {
    static std::map<int, std::filesystem::path> written;
    if (auto found = written.find(static_cast<int>(kind)); found != written.end()) {
        return found->second;
    }
    const std::filesystem::path target =
        reading_folder() / ("large-" + std::to_string(static_cast<int>(kind)) + ".txt");
    std::ofstream out(target, std::ios::binary);
    std::string block;
    int chapter = 0;
    while (block.size() < 1024 * 1024) {
        switch (kind) {
            case LargeText::one_line:
                block += "xxxxxxxxxxxxxxxx";
                break;
            case LargeText::cr_lines:
                block += "x12345\r";
                break;
            case LargeText::headings:
                block += "第" + std::to_string(++chapter) + "章 雾\n";
                for (int line = 0; line < 64; ++line) {
                    block += "　　雾从海面上漫过来，先吞掉了防波堤，又吞掉了码头边的路灯。\n";
                }
                break;
        }
    }
    for (std::size_t size = 0; size < 200ull * 1000 * 1000; size += block.size()) out << block;
    out.close();
    return written[static_cast<int>(kind)] = target;
}

void BM_TxtOpen_200MB(benchmark::State& state) {
    const std::filesystem::path& path = large_text(static_cast<LargeText>(state.range(0)));
    std::optional<OpenFigures> opened;
    for (auto _ : state) {
        opened = open_measured(path, state);
        if (!opened) return;
    }
    state.counters["chapters"] = static_cast<double>(opened->chapters);
    state.counters["rss_growth_kb"] = static_cast<double>(opened->growth_kb);
    state.counters["peak_growth_kb"] = static_cast<double>(opened->peak_kb);
}

BENCHMARK(BM_TxtOpen_200MB)
    ->ArgName("one_line/cr_lines/headings")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void book_reading_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"format", "six_kb"});
    for (book::BookFormat format : {book::BookFormat::txt_utf8, book::BookFormat::txt_gbk}) {
        for (SampleBook kind : {SampleBook::site, SampleBook::six_kb}) {
            benchmark->Args({static_cast<int>(format), static_cast<int>(kind)});
        }
    }
}

BENCHMARK(BM_TxtOpen_20000Chapters)
    ->Apply(book_reading_arguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TxtChapter_20000Chapters)
    ->Apply(book_reading_arguments)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
