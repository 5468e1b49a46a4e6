// Writing a whole book of 20,000 chapters of about 6 KB to each file format: the time, the
// file's size and what the writing adds to the resident memory.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "book/book_file.h"
#include "text/codepage.h"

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

}  // namespace

BENCHMARK_MAIN();
