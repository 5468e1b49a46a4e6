// A program killed at any moment while it keeps chapters (and trims, and removes a book)
// leaves a whole store: it passes SQLite's integrity check, opens without being set aside,
// every chapter in it reads back exactly as it was kept, and every chapter it was told
// was written is there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/chapter_store.h"
#include "tests/store/store_testing.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vardelle::store {
namespace {

namespace fs = std::filesystem;
using test_support::chapter_text;
using test_support::named_by;
using test_support::RawDatabase;

// A running vardelle-store-child with `arguments`.
class Child : public test::ChildProcess {
public:
    explicit Child(std::vector<std::string> arguments)
        : test::ChildProcess(VARDELLE_STORE_CHILD_PATH, std::move(arguments)) {}
};

// "kept CHAPTER VERSION" into the map of the latest version told per chapter.
void note_kept(const std::string& line, std::map<std::string, std::int64_t>& told) {
    std::istringstream words(line);
    std::string kept;
    std::string chapter;
    std::int64_t version = 0;
    ASSERT_TRUE(words >> kept >> chapter >> version) << line;
    ASSERT_EQ(kept, "kept") << line;
    std::int64_t& latest = told[chapter];
    latest = std::max(latest, version);
}

TEST(KilledChapterStore, KeepsEveryChapterWholeAndNoneItToldWasWritten) {
    const test::TempFolder folder;
    const fs::path file = folder / "chapters.sqlite3";

    // How long the child takes to write its first chapters, from its start: the span the
    // kills while it makes the store are spread over.
    std::chrono::microseconds first_written{};
    {
        const auto started = std::chrono::steady_clock::now();
        Child child({"keep", file.string(), "1", "1"});
        ASSERT_TRUE(child.started());
        ASSERT_FALSE(child.line().empty()) << "the child wrote nothing";
        first_written = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
    }

    std::mt19937 random(20240602);
    constexpr int kRuns = 40;
    // The latest version of each chapter of the book being read that a child was told was
    // written, over the runs since the store was last begun anew.
    std::map<std::string, std::int64_t> told;
    int runs_with_chapters = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        // Every fourth run starts with no store and is killed anywhere up to its first
        // chapters written; the others up to 200 ms after some were.
        const bool from_scratch = run % 4 == 0;
        if (from_scratch) {
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                fs::remove(file.string() + suffix);
            told.clear();
        }
        Child child({"keep", file.string(), std::to_string(run + 2),
                     std::to_string((run + 1) * 1000000000LL)});
        ASSERT_TRUE(child.started());
        if (from_scratch) {
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, first_written.count())(random)));
        } else {
            const std::string first = child.line();
            ASSERT_FALSE(first.empty()) << "the child ended before writing a chapter";
            note_kept(first, told);
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<long>(0, 200000)(random)));
        }
        child.kill();
        const int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        for (std::string line = child.line(); !line.empty(); line = child.line())
            note_kept(line, told);
        if (!fs::exists(file)) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        {
            RawDatabase raw(file);
            ASSERT_EQ(raw.query("PRAGMA integrity_check"), "ok");
            if (raw.query("SELECT count(*) FROM sqlite_master WHERE name = 'chapters'") != "1") {
                EXPECT_TRUE(told.empty()) << "killed before the schema was written";
                continue;
            }
        }

        auto store = ChapterStore::open(file, test_support::never_creating());
        ASSERT_TRUE(store) << store.error().message();
        EXPECT_FALSE((*store)->notice());
        int chapters = 0;
        for (int index = 0; index < 4; ++index) {
            const std::string book = "/book/" + std::to_string(index) + "/";
            auto kept = (*store)->kept_chapters(book);
            ASSERT_TRUE(kept) << kept.error().message();
            for (const std::string& chapter : kept->keys) {
                auto text = (*store)->chapter(book, chapter);
                ASSERT_TRUE(text) << text.error().message();
                ASSERT_TRUE(*text) << chapter << " is listed but does not read back";
                const auto named = named_by(**text);
                ASSERT_TRUE(named) << chapter;
                EXPECT_EQ(named->book, book);
                EXPECT_EQ(named->chapter, chapter);
                EXPECT_TRUE(**text == chapter_text(book, chapter, named->version))
                    << chapter << " is not the text kept";
                if (index == 0) {
                    if (const auto found = told.find(chapter); found != told.end()) {
                        EXPECT_GE(named->version, found->second) << chapter;
                    }
                }
                ++chapters;
            }
            if (index == 0) {
                for (const auto& [chapter, version] : told) {
                    EXPECT_TRUE(kept->contains(chapter))
                        << chapter << " was told written, and is gone";
                }
            }
        }
        if (chapters > 0) ++runs_with_chapters;
    }
    EXPECT_GE(runs_with_chapters, kRuns - kRuns / 4);
}

}  // namespace
}  // namespace vardelle::store
