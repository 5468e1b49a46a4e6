// Writing a whole book of 20,000 chapters of about 6 KB to each file format: the time, the
// file's size and what the writing adds to the resident memory. Reading one back: the
// sample site's 20,000-chapter book as TXT and EPUB (and the 6 KB one), from opening the
// file to its chapter list, one chapter's text, and what an open book adds to the resident
// memory; the EPUB beside pandoc reading the same book whole; and 200 MB of text in three
// shapes.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "book/writer/book_file.h"
#include "book/reader/book_source.h"
#include "text/codepage.h"
#include "tools/bench/sample_book_file.h"
#include "tools/process_memory/process_memory.h"
#include "tools/sample_site/sample_library.h"

namespace {

namespace book = vardelle::book;
using vardelle::process_memory::peak_resident_kib;
using vardelle::process_memory::reset_peak_resident;
using vardelle::process_memory::resident_kib;
namespace text = vardelle::text;

// --- A whole book of 20,000 chapters of about 6 KB to each file format ---
//
// Memory must not grow with the book: peak_rss_growth_kb is the peak resident size during
// the write (the kernel's peak reset first) less the resident size before it.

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
                                  text::utf8_to_cp936("玄幻"), {}};
    long growth_kb = 0;
    std::uintmax_t file_bytes = 0;
    for (auto _ : state) {
        reset_peak_resident();
        const long rss_before = resident_kib();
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
        growth_kb = peak_resident_kib() - rss_before;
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
                                  text::utf8_to_cp936("玄幻"), {}});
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
        reset_peak_resident();
        const long rss_before = resident_kib();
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
        growth_kb = resident_kib() - rss_before;
        peak_growth_kb = peak_resident_kib() - rss_before;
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

// --- Reading a book file: 20,000 chapters as TXT and as EPUB ---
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
        folder / ("book-" + std::to_string(key.first) + "-" + std::to_string(key.second) +
                  (format == book::BookFormat::epub ? ".epub" : ".txt"));
    std::string failure;
    if (kind == SampleBook::site) {
        failure = vardelle::bench::write_sample_book(target, format);
    } else {
        const std::vector<std::string> texts = sample_chapters(16, 6 * 1024);
        auto file = book::BookFile::open(target, format, {"book", "author", "genre", {}});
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
    reset_peak_resident();
    const long before = resident_kib();
    auto source = book::open_book_file(path);
    if (!source) {
        state.SkipWithError(source.error().message().c_str());
        return std::nullopt;
    }
    return OpenFigures{resident_kib() - before, peak_resident_kib() - before,
                       (*source)->info().chapters.size()};
}

void BM_BookOpen_20000Chapters(benchmark::State& state) {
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

void BM_BookChapter_20000Chapters(benchmark::State& state) {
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
    for (book::BookFormat format :
         {book::BookFormat::txt_utf8, book::BookFormat::txt_gbk, book::BookFormat::epub}) {
        for (SampleBook kind : {SampleBook::site, SampleBook::six_kb}) {
            benchmark->Args({static_cast<int>(format), static_cast<int>(kind)});
        }
    }
}

BENCHMARK(BM_BookOpen_20000Chapters)
    ->Apply(book_reading_arguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BookChapter_20000Chapters)
    ->Apply(book_reading_arguments)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
