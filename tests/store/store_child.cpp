// Keeps chapters in a chapter store the way the program does, through the store's own
// thread (ChapterStoreService), in a process of its own, for the test that kills it.
//
// vardelle-store-child keep FILE SEED FIRST_VERSION
//   Keeps chapters without end in four books, "/book/0/" … "/book/3/", forty chapters
//   each, every text a new version (chapter_text(), versions counted from FIRST_VERSION);
//   now and then touches a book, puts its catalogue or removes "/book/3/". The size limit
//   is about half of what the four books would take, so the store is trimmed as it goes;
//   "/book/0/" is the book being read. After every few chapters it waits until they are
//   written and prints "kept CHAPTER VERSION" for each chapter of "/book/0/" written
//   since.
// Exits 3 when the store told the user something (said on standard error), 2 for wrong
// arguments; else it runs until it is killed.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "store/chapter_store_service.h"
#include "tests/store/store_testing.h"

namespace store = vardelle::store;

namespace {

std::atomic<bool> g_told{false};

constexpr std::int64_t kSizeLimit = 160 << 10;
constexpr int kChaptersBetweenFlushes = 8;

int keep(const char* file, unsigned seed, std::int64_t first_version) {
    store::ChapterStoreService::Hooks hooks;
    hooks.tell = [](const std::string& message) {
        g_told = true;
        std::fprintf(stderr, "told: %s\n", message.c_str());
    };
    store::ChapterStoreSettings settings;
    settings.size_limit = kSizeLimit;
    store::ChapterStoreService service(file, hooks, settings);
    service.set_book_being_read("/book/0/");
    std::mt19937 random(seed);
    std::vector<std::string> written;
    for (std::int64_t version = first_version;; ++version) {
        const int index = static_cast<int>(random() % 4);
        const std::string book = "/book/" + std::to_string(index) + "/";
        const std::string chapter = book + std::to_string(random() % 40) + ".html";
        service.keep_chapter(book, chapter,
                             vardelle::store::test_support::chapter_text(book, chapter, version));
        if (index == 0) written.push_back("kept " + chapter + " " + std::to_string(version) + "\n");
        if (random() % 16 == 0) service.touch(book);
        if (random() % 50 == 0) {
            store::Catalogue catalogue;
            catalogue.fetched_at_ms = version;
            for (int n = 0; n < 40; ++n) {
                catalogue.chapters.push_back(
                    {"第" + std::to_string(n) + "章", book + std::to_string(n) + ".html"});
            }
            service.put_catalogue(book, std::move(catalogue));
        }
        if (index == 3 && random() % 100 == 0) service.remove_book(book);
        if ((version - first_version) % kChaptersBetweenFlushes == kChaptersBetweenFlushes - 1) {
            if (!service.flush(std::chrono::seconds(30))) return 4;
            if (g_told) return 3;
            std::string lines;
            for (const std::string& line : written) lines += line;
            written.clear();
            if (::write(STDOUT_FILENO, lines.data(), lines.size()) !=
                static_cast<ssize_t>(lines.size())) {
                std::_Exit(0);  // nobody listens any more
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "keep" && argc == 5) {
        return keep(argv[2], static_cast<unsigned>(std::atol(argv[3])), std::atoll(argv[4]));
    }
    std::fprintf(stderr, "usage: %s keep FILE SEED FIRST_VERSION\n", argv[0]);
    return 2;
}
