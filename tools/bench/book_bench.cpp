// Writing a whole book of 20,000 chapters of about 6 KB to each file format: the time, the
// file's size and what the writing adds to the resident memory. Reading the EPUB of such a
// book back: the time to its chapter list and to one chapter, what that adds to the
// resident memory, and beside it how long pandoc takes to read the same book whole.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "book/book_file.h"
#include "book/book_source.h"
#include "text/codepage.h"
#include "tools/sample_site/sample_library.h"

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

// A temporary folder for one benchmark, removed with what it holds.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bench-book-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~BenchFolder() {
        if (!m_path.empty()) std::filesystem::remove_all(m_path);
    }
    bool made() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

double cpu_milliseconds(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// --- The EPUB of 20,000 chapters read back, beside pandoc reading it whole ---
//
// open_ms: from the file to the chapter list (open_epub, which gives info() at once);
// chapter_ms: one chapter's text from the middle of the book; rss_growth_kb: the resident
// size with the book open and that chapter read, less the size before; peak_rss_growth_kb:
// the peak on the way. pandoc_ms and pandoc_cpu_ms: `pandoc -f epub -t plain` reading the
// same file whole, as a child process, in wall-clock and processor time (-1 when pandoc
// is missing: scripts/lib.sh installs it); it is stopped after kPandocLimitSeconds
// (pandoc_finished 0), which it takes on the 20,000 chapters on a busy machine.

constexpr int kPandocLimitSeconds = 900;

void BM_EpubReader_20000Chapters(benchmark::State& state) {
    constexpr int kChapters = 20000;
    const BenchFolder folder;
    if (!folder.made()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path target = folder.path() / "book.epub";
    {
        const std::vector<std::string> texts = sample_chapters(16, 6 * 1024);
        auto file =
            book::BookFile::open(target, book::BookFormat::epub,
                                 {text::utf8_to_cp936("雾港纪事"), text::utf8_to_cp936("林晚"),
                                  text::utf8_to_cp936("玄幻")});
        if (!file) {
            state.SkipWithError(file.error().message().c_str());
            return;
        }
        for (int i = 0; i < kChapters; ++i) {
            const std::string name = text::utf8_to_cp936("第" + std::to_string(i + 1) + "章");
            if (!file->add_chapter(name, texts[i % texts.size()])) {
                state.SkipWithError("cannot write the book");
                return;
            }
        }
        if (!file->commit()) {
            state.SkipWithError("cannot write the book");
            return;
        }
    }

    double open_ms = 0;
    double chapter_ms = 0;
    long growth_kb = 0;
    long peak_growth_kb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
        const long rss_before = status_kb("VmRSS:");
        const auto opened_at = std::chrono::steady_clock::now();
        auto book = book::open_epub(target);
        if (!book || (*book)->info().chapters.size() != kChapters) {
            state.SkipWithError(book ? "not every chapter listed" : book.error().detail.c_str());
            return;
        }
        open_ms = milliseconds_since(opened_at);
        const auto chapter_at = std::chrono::steady_clock::now();
        const auto text = (*book)->chapter_text(kChapters / 2);
        chapter_ms = milliseconds_since(chapter_at);
        if (!text || text->empty()) {
            state.SkipWithError("the chapter did not read");
            return;
        }
        growth_kb = status_kb("VmRSS:") - rss_before;
        peak_growth_kb = status_kb("VmHWM:") - rss_before;
    }

    // pandoc's time, wall clock and processor, bounded so that the benchmark ends: a
    // figure at the bound means "more than that".
    double pandoc_ms = -1;
    double pandoc_cpu_ms = -1;
    double pandoc_finished = 0;
    if (std::system("command -v pandoc >/dev/null 2>&1") == 0) {
        rusage before{};
        ::getrusage(RUSAGE_CHILDREN, &before);
        const auto started = std::chrono::steady_clock::now();
        const int status =
            std::system(("timeout " + std::to_string(kPandocLimitSeconds) +
                         " pandoc -f epub -t plain -o /dev/null '" + target.string() + "'")
                            .c_str());
        pandoc_ms = milliseconds_since(started);
        rusage after{};
        ::getrusage(RUSAGE_CHILDREN, &after);
        pandoc_cpu_ms = cpu_milliseconds(after) - cpu_milliseconds(before);
        pandoc_finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
        if (pandoc_finished == 0) {
            std::fprintf(stderr, "pandoc did not finish within %d s (status %d)\n",
                         kPandocLimitSeconds, status);
        }
    } else {
        std::fprintf(stderr,
                     "pandoc is missing: its time is not measured (scripts/lib.sh installs it)\n");
    }
    state.counters["open_ms"] = open_ms;
    state.counters["chapter_ms"] = chapter_ms;
    state.counters["rss_growth_kb"] = static_cast<double>(growth_kb);
    state.counters["peak_rss_growth_kb"] = static_cast<double>(peak_growth_kb);
    state.counters["pandoc_ms"] = pandoc_ms;
    state.counters["pandoc_cpu_ms"] = pandoc_cpu_ms;
    state.counters["pandoc_finished"] = pandoc_finished;
    state.counters["file_mb"] =
        static_cast<double>(std::filesystem::file_size(target)) / (1024.0 * 1024.0);
}

BENCHMARK(BM_BookFile_20000Chapters)
    ->ArgName("format")
    ->Arg(static_cast<int>(book::BookFormat::txt_utf8))
    ->Arg(static_cast<int>(book::BookFormat::txt_gbk))
    ->Arg(static_cast<int>(book::BookFormat::epub))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- One chapter's XHTML deflated: zlib with one reused stream beside libdeflate ---
//
// Both raw deflate at level 1 with the CRC-32 a ZIP entry needs, over real-looking chapter
// documents in UTF-8: the sample site's chapters as they are (about 1 KB of Chinese, as in
// the download benchmark), and joined to the length of a usual web-novel chapter (about
// 3,000 characters). ratio is compressed bytes over document bytes.

constexpr int kChapterLevel = 1;

// The chapters of the sample site's long novel as documents, each at least `min_bytes`.
std::vector<std::string> chapter_documents(std::size_t min_bytes) {
    const vardelle::sample_site::SampleLibrary library;
    const vardelle::sample_site::Book& novel = *library.find(1);
    std::vector<std::string> documents;
    int chapter = 1;
    for (int i = 0; i < 64; ++i) {
        std::string page =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"zh\" lang=\"zh\">\n<head>\n"
            "<title>" +
            library.chapter_name(novel, chapter) + "</title>\n</head>\n<body>\n<h2>" +
            library.chapter_name(novel, chapter) + "</h2>\n";
        do {
            for (const std::string& paragraph : library.chapter_paragraphs(novel, chapter)) {
                page.append("<p>").append(paragraph).append("</p>\n");
            }
            ++chapter;
        } while (page.size() < min_bytes);
        page.append("</body>\n</html>\n");
        documents.push_back(std::move(page));
    }
    return documents;
}

// Deflates the documents one after another through `deflate_one(document, out)`, which
// also takes the CRC and answers the compressed size (0 when it failed).
template <typename Deflate>
void deflate_documents(benchmark::State& state, Deflate&& deflate_one) {
    const std::vector<std::string> documents = chapter_documents(state.range(0));
    std::string out;
    std::uint64_t in_bytes = 0;
    std::uint64_t out_bytes = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& document = documents[next++ % documents.size()];
        const std::size_t size = deflate_one(document, out);
        if (size == 0) {
            state.SkipWithError("deflate failed");
            break;
        }
        in_bytes += document.size();
        out_bytes += size;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(in_bytes));
    state.counters["ratio"] =
        in_bytes == 0 ? 0 : static_cast<double>(out_bytes) / static_cast<double>(in_bytes);
}

void BM_ChapterDeflate_ZlibReusedStream(benchmark::State& state) {
    z_stream stream{};
    if (deflateInit2(&stream, kChapterLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        state.SkipWithError("deflateInit2");
        return;
    }
    deflate_documents(state, [&](const std::string& document, std::string& out) -> std::size_t {
        deflateReset(&stream);
        out.resize(deflateBound(&stream, document.size()));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.data()));
        stream.avail_in = static_cast<uInt>(document.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return 0;
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(document.data()),
                                       static_cast<uInt>(document.size())));
        return stream.total_out;
    });
    deflateEnd(&stream);
}

void BM_ChapterDeflate_Libdeflate(benchmark::State& state) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kChapterLevel);
    if (compressor == nullptr) {
        state.SkipWithError("libdeflate_alloc_compressor");
        return;
    }
    deflate_documents(state, [&](const std::string& document, std::string& out) {
        out.resize(libdeflate_deflate_compress_bound(compressor, document.size()));
        const std::size_t size = libdeflate_deflate_compress(
            compressor, document.data(), document.size(), out.data(), out.size());
        benchmark::DoNotOptimize(libdeflate_crc32(0, document.data(), document.size()));
        return size;
    });
    libdeflate_free_compressor(compressor);
}

// The sample site's chapters as they are, and joined to about 3,000 characters (9 KB).
BENCHMARK(BM_ChapterDeflate_ZlibReusedStream)->Arg(0)->Arg(9 * 1024);
BENCHMARK(BM_ChapterDeflate_Libdeflate)->Arg(0)->Arg(9 * 1024);

BENCHMARK(BM_EpubReader_20000Chapters)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
