// The chapter store at scale, on chapters of a few thousand Chinese characters made from
// the sample library's sentence tables (UTF-8, as a book read back holds them), and on a
// harder text whose clauses are shuffled so that whole sentences seldom repeat:
//   - keeping a chapter: deflate and write, one transaction each, and in batches of 64 as
//     the store's thread writes what came at once;
//   - 20,000 chapters of the sample site's 20,000-chapter book kept: the store's size on
//     disk (the file and its WAL after a checkpoint) against their UTF-8 size;
//   - reading one kept chapter back, directly and through the store's thread (from the
//     question to the answer handed to the post hook);
//   - which of the 20,000 chapters are kept, and the 20,000-chapter catalogue put and read;
//   - the 20,000-chapter book taken off the shelf, its pages given back;
//   - keeping a full store within its limit: a store at the limit trimmed to its mark
//     (the limit in MiB is the argument), and the longest step the store's thread takes
//     before it answers a read waiting meanwhile.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/chapter_store.h"
#include "store/chapter_store_service.h"
#include "tools/sample_site/sample_library.h"

namespace {

namespace fs = std::filesystem;
namespace store = vardelle::store;
using vardelle::sample_site::SampleLibrary;

constexpr int kBookChapters = 20000;
constexpr std::size_t kChapterCharacters = 3000;
constexpr std::size_t kBatch = 64;

// A temporary folder for one benchmark, removed with what it holds.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "bench-store-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    bool ok() const { return !m_path.empty(); }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

enum class Text { sentences = 0, clauses = 1 };

std::size_t characters(const std::string& utf8) {
    std::size_t count = 0;
    for (const char byte : utf8) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

// The chapters' texts: paragraphs as the reader shows them (indented, CR LF), drawn from
// every novel of the sample library in turn, to about kChapterCharacters characters.
class ChapterTexts {
public:
    explicit ChapterTexts(Text kind) : m_kind(kind) {
        for (const int id : {1, 2, 3, SampleLibrary::kTwentyThousandChapterBook}) {
            const auto* book = m_library.find(id);
            if (book != nullptr) m_books.push_back(book);
        }
        if (kind == Text::clauses) {
            // Every clause the sample novels hold, to be drawn at random.
            for (const auto* book : m_books) {
                for (int chapter = 1; chapter <= 40; ++chapter) {
                    for (const std::string& paragraph :
                         m_library.chapter_paragraphs(*book, chapter)) {
                        split_clauses(paragraph);
                    }
                }
            }
        }
    }

    std::string text(int chapter) const {
        std::string text;
        std::mt19937 random(static_cast<unsigned>(chapter));
        for (int part = 0; characters(text) < kChapterCharacters; ++part) {
            text += "    ";
            if (m_kind == Text::sentences) {
                const auto* book = m_books[static_cast<std::size_t>(part) % m_books.size()];
                const int from = 1 + static_cast<int>((chapter * 7 + part * 131) % 997);
                for (const std::string& paragraph : m_library.chapter_paragraphs(*book, from)) {
                    text += paragraph;
                }
            } else {
                const int clauses = std::uniform_int_distribution<int>(3, 9)(random);
                for (int c = 0; c < clauses; ++c) {
                    text += m_clauses[random() % m_clauses.size()];
                }
            }
            text += "\r\n";
        }
        return text;
    }

    std::string name(int chapter) const {
        return m_library.chapter_name(*m_library.find(SampleLibrary::kTwentyThousandChapterBook),
                                      chapter);
    }

private:
    void split_clauses(const std::string& paragraph) {
        static const std::string kEnds[] = {"，", "。", "：", "；", "！", "？"};
        std::size_t start = 0;
        while (start < paragraph.size()) {
            std::size_t end = std::string::npos;
            std::size_t end_size = 0;
            for (const std::string& mark : kEnds) {
                const std::size_t at = paragraph.find(mark, start);
                if (at < end) {
                    end = at;
                    end_size = mark.size();
                }
            }
            const std::size_t stop = end == std::string::npos ? paragraph.size() : end + end_size;
            m_clauses.push_back(paragraph.substr(start, stop - start));
            start = stop;
        }
    }

    SampleLibrary m_library;
    std::vector<const vardelle::sample_site::Book*> m_books;
    Text m_kind;
    std::vector<std::string> m_clauses;
};

const char* kBook = "/book/9002/";

std::string chapter_key(int chapter) {
    return std::string(kBook) + std::to_string(chapter) + ".html";
}

std::unique_ptr<store::ChapterStore> open_store(const fs::path& file, benchmark::State& state) {
    auto opened = store::ChapterStore::open(file);
    if (!opened) {
        state.SkipWithError(opened.error().message().c_str());
        return nullptr;
    }
    return std::move(*opened);
}

// --- Keeping a chapter ---

void BM_KeepChapter(benchmark::State& state) {
    const bool batched = state.range(0) != 0;
    BenchFolder folder;
    auto kept = open_store(folder / "chapters.sqlite3", state);
    if (!kept) return;
    const ChapterTexts texts(Text::sentences);
    std::vector<std::string> samples;
    for (int n = 1; n <= 64; ++n) samples.push_back(texts.text(n));
    int next = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        store::StoreChanges changes;
        const std::size_t count = batched ? kBatch : 1;
        for (std::size_t i = 0; i < count; ++i, ++next) {
            const std::string& text = samples[static_cast<std::size_t>(next) % samples.size()];
            bytes += text.size();
            changes.chapters.push_back({kBook, chapter_key(next), text});
        }
        if (!kept->write(changes)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(next);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_KeepChapter)
    ->ArgName("batched")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// --- 20,000 chapters kept: the size on disk ---

struct FilledStore {
    std::unique_ptr<BenchFolder> folder;
    fs::path file;
    std::uintmax_t utf8_bytes = 0;
    double fill_ms = 0;
};

// A store holding the 20,000-chapter book whole, with its catalogue, made once per text.
FilledStore& filled_store(Text kind) {
    static std::map<Text, FilledStore> made;
    FilledStore& filled = made[kind];
    if (filled.folder) return filled;
    filled.folder = std::make_unique<BenchFolder>();
    filled.file = *filled.folder / "chapters.sqlite3";
    auto opened = store::ChapterStore::open(filled.file);
    if (!opened) return filled;
    const ChapterTexts texts(kind);
    const auto started = std::chrono::steady_clock::now();
    store::Catalogue catalogue;
    catalogue.fetched_at_ms = 1;
    store::StoreChanges changes;
    for (int chapter = 1; chapter <= kBookChapters; ++chapter) {
        catalogue.chapters.push_back({texts.name(chapter), chapter_key(chapter)});
        changes.chapters.push_back({kBook, chapter_key(chapter), texts.text(chapter)});
        filled.utf8_bytes += changes.chapters.back().text.size();
        if (changes.chapters.size() == kBatch || chapter == kBookChapters) {
            if (!(*opened)->write(changes)) return filled;
            changes = {};
        }
    }
    if (!(*opened)->put_catalogue(kBook, catalogue)) return filled;
    filled.fill_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    return filled;
}

std::uintmax_t size_or_zero(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

void BM_Store20000Chapters(benchmark::State& state) {
    const auto kind = static_cast<Text>(state.range(0));
    std::uintmax_t disk = 0;
    FilledStore* filled = nullptr;
    for (auto _ : state) {
        filled = &filled_store(kind);
        // What the store leaves on disk once SQLite has folded its WAL back.
        auto opened = store::ChapterStore::open(filled->file);
        if (!opened) {
            state.SkipWithError(opened.error().message().c_str());
            return;
        }
        opened->reset();
        disk = size_or_zero(filled->file) + size_or_zero(filled->file.string() + "-wal");
    }
    if (filled == nullptr || filled->utf8_bytes == 0) return;
    state.counters["utf8_mb"] = static_cast<double>(filled->utf8_bytes) / (1 << 20);
    state.counters["disk_mb"] = static_cast<double>(disk) / (1 << 20);
    state.counters["disk_of_utf8"] =
        static_cast<double>(disk) / static_cast<double>(filled->utf8_bytes);
    state.counters["fill_us_per_chapter"] = filled->fill_ms * 1000.0 / kBookChapters;
}
BENCHMARK(BM_Store20000Chapters)
    ->ArgName("clauses")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- Reading back ---

void BM_ReadChapter(benchmark::State& state) {
    FilledStore& filled = filled_store(Text::sentences);
    auto kept = open_store(filled.file, state);
    if (!kept) return;
    std::mt19937 random(7);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const int chapter = 1 + static_cast<int>(random() % kBookChapters);
        auto text = kept->chapter(kBook, chapter_key(chapter));
        if (!text || !*text) {
            state.SkipWithError("a chapter did not read back");
            break;
        }
        bytes += (*text)->size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadChapter)->Unit(benchmark::kMicrosecond);

// From the question on the asking thread to the answer handed to the post hook.
void BM_ReadChapterThroughTheService(benchmark::State& state) {
    FilledStore& filled = filled_store(Text::sentences);
    store::ChapterStoreService service(filled.file, {});
    std::mt19937 random(8);
    for (auto _ : state) {
        const int chapter = 1 + static_cast<int>(random() % kBookChapters);
        std::promise<bool> answered;
        service.read_chapter(kBook, chapter_key(chapter),
                             [&](store::ChapterStoreService::ChapterAnswer answer) {
                                 answered.set_value(answer && *answer);
                             });
        if (!answered.get_future().get()) {
            state.SkipWithError("a chapter did not read back");
            break;
        }
    }
}
BENCHMARK(BM_ReadChapterThroughTheService)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_KeptChapters20000(benchmark::State& state) {
    FilledStore& filled = filled_store(Text::sentences);
    auto kept = open_store(filled.file, state);
    if (!kept) return;
    auto catalogue = kept->catalogue(kBook);
    if (!catalogue || !*catalogue) {
        state.SkipWithError("no catalogue");
        return;
    }
    std::size_t count = 0;
    for (auto _ : state) {
        auto keys = kept->kept_chapters(kBook);
        if (!keys) {
            state.SkipWithError(keys.error().message().c_str());
            break;
        }
        const std::vector<bool> flags = keys->in_order_of((*catalogue)->chapters);
        count = static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
    }
    state.counters["kept"] = static_cast<double>(count);
}
BENCHMARK(BM_KeptChapters20000)->Unit(benchmark::kMillisecond);

void BM_Catalogue20000(benchmark::State& state) {
    const bool put = state.range(0) != 0;
    FilledStore& filled = filled_store(Text::sentences);
    auto kept = open_store(filled.file, state);
    if (!kept) return;
    auto catalogue = kept->catalogue(kBook);
    if (!catalogue || !*catalogue) {
        state.SkipWithError("no catalogue");
        return;
    }
    for (auto _ : state) {
        if (put) {
            if (!kept->put_catalogue(kBook, **catalogue)) state.SkipWithError("put failed");
        } else {
            auto read = kept->catalogue(kBook);
            if (!read || !*read || (*read)->chapters.size() != kBookChapters) {
                state.SkipWithError("the catalogue did not read back");
            }
        }
    }
}
BENCHMARK(BM_Catalogue20000)->ArgName("put")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 20,000-chapter book taken off the shelf, kept before a book of 5,000 chapters whose
// pages the file's end then holds: its rows deleted and the freed pages given back, which
// moves the other book's pages into them.
void BM_RemoveBook20000(benchmark::State& state) {
    const ChapterTexts texts(Text::sentences);
    std::vector<std::string> samples;
    for (int n = 1; n <= 64; ++n) samples.push_back(texts.text(n));
    double file_mb_before = 0;
    double file_mb_after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchFolder folder;
        const fs::path file = folder / "chapters.sqlite3";
        auto kept = open_store(file, state);
        if (!kept) return;
        for (const auto& [book, count] : {std::pair{std::string(kBook), kBookChapters},
                                          std::pair{std::string("/book/1/"), 5000}}) {
            store::StoreChanges changes;
            for (int n = 1; n <= count; ++n) {
                changes.chapters.push_back({book, book + std::to_string(n) + ".html",
                                            samples[static_cast<std::size_t>(n) % samples.size()]});
                if (changes.chapters.size() == kBatch || n == count) {
                    if (!kept->write(changes)) {
                        state.SkipWithError("write failed");
                        return;
                    }
                    changes = {};
                }
            }
        }
        file_mb_before = static_cast<double>(size_or_zero(file)) / (1 << 20);
        state.ResumeTiming();
        if (!kept->remove_book(kBook)) state.SkipWithError("removal failed");
        state.PauseTiming();
        kept.reset();
        file_mb_after = static_cast<double>(size_or_zero(file)) / (1 << 20);
        state.ResumeTiming();
    }
    state.counters["file_mb_before"] = file_mb_before;
    state.counters["file_mb_after"] = file_mb_after;
}
BENCHMARK(BM_RemoveBook20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- A full store kept within its limit ---

// Twenty books read one after another fill the store to the limit; one trim brings it to
// its mark, taking the books read longest ago, as the store's thread does after the write
// that went over it. The same again in the service's steps, each followed by a read.
void BM_EnforceLimitOnAFullStore(benchmark::State& state) {
    const std::int64_t limit = state.range(0) << 20;
    const bool stepped = state.range(1) != 0;
    constexpr int kBooks = 20;
    const ChapterTexts texts(Text::sentences);
    std::vector<std::string> samples;
    for (int n = 1; n <= 64; ++n) samples.push_back(texts.text(n));
    double fill_ms = 0;
    double longest_step_ms = 0;
    std::int64_t removed = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchFolder folder;
        auto kept = open_store(folder / "chapters.sqlite3", state);
        if (!kept) return;
        const auto fill_started = std::chrono::steady_clock::now();
        std::int64_t used = 0;
        for (int chapter = 0; used < limit; chapter += static_cast<int>(kBatch)) {
            store::StoreChanges changes;
            for (std::size_t i = 0; i < kBatch; ++i) {
                const int n = chapter + static_cast<int>(i);
                const std::string book =
                    "/book/" + std::to_string(n * kBooks / 40000 % kBooks) + "/";
                changes.chapters.push_back({book, book + std::to_string(n) + ".html",
                                            samples[static_cast<std::size_t>(n) % samples.size()]});
            }
            changes.touched_books.push_back(changes.chapters.back().book);
            if (!kept->write(changes)) {
                state.SkipWithError("write failed");
                return;
            }
            used = kept->usage().value_or(limit);
        }
        fill_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                            fill_started)
                      .count();
        state.ResumeTiming();

        removed = 0;
        longest_step_ms = 0;
        for (bool first = true;; first = false) {
            const auto step_started = std::chrono::steady_clock::now();
            auto trimmed = kept->enforce_limit(
                limit - 1, "/book/0/", stepped ? store::ChapterStoreService::kTrimStep : INT64_MAX);
            if (!trimmed) {
                state.SkipWithError(trimmed.error().message().c_str());
                return;
            }
            longest_step_ms =
                std::max(longest_step_ms, std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - step_started)
                                              .count());
            if (first) before = trimmed->bytes_before;
            after = trimmed->bytes_after;
            removed += trimmed->chapters_removed;
            if (trimmed->within || trimmed->chapters_removed == 0) break;
            // The read the store's thread answers between two steps.
            if (!kept->chapter("/book/19/", "/book/19/1.html")) state.SkipWithError("read failed");
        }
    }
    state.counters["fill_s"] = fill_ms / 1000.0;
    state.counters["chapters_removed"] = static_cast<double>(removed);
    state.counters["mb_before"] = static_cast<double>(before) / (1 << 20);
    state.counters["mb_after"] = static_cast<double>(after) / (1 << 20);
    state.counters["longest_step_ms"] = longest_step_ms;
}
BENCHMARK(BM_EnforceLimitOnAFullStore)
    ->ArgNames({"limit_mib", "stepped"})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({1024, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
