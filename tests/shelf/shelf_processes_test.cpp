// The shelf shared by two programs at once, and a program killed at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shelf/shelf.h"
#include "tests/shelf/shelf_testing.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vardelle::shelf {
namespace {

namespace fs = std::filesystem;
using testing::RawDatabase;

// A running vardelle-shelf-child with `arguments`.
class Child : public test::ChildProcess {
public:
    explicit Child(std::vector<std::string> arguments)
        : test::ChildProcess(VARDELLE_SHELF_CHILD_PATH, std::move(arguments)) {}
};

// Two programs keep places in the same books and in their own at once, through the
// shelf's own thread as the program does: neither tells of trouble (a busy shelf is waited
// for), the database stays whole, and each book holds the latest place written, by the
// revision the program that kept it was told.
TEST(SharedShelf, TwoProgramsKeepPlacesAtOnce) {
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";
    const long counts[2] = {300, 200};
    std::vector<std::unique_ptr<Child>> children;
    for (int index = 0; index < 2; ++index) {
        children.push_back(std::make_unique<Child>(std::vector<std::string>{
            "race", file.string(), std::to_string(index), std::to_string(counts[index])}));
        ASSERT_TRUE(children.back()->started());
    }
    for (auto& child : children) child->close_input();
    std::vector<std::string> last_kept;
    for (auto& child : children) {
        last_kept.push_back(child->line());
        const int status = child->wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    {
        RawDatabase raw(file);
        EXPECT_EQ(raw.query("PRAGMA integrity_check"), "ok");
    }
    auto shelf = Shelf::open(file, testing::creating(Create::never));
    ASSERT_TRUE(shelf) << shelf.error().message();
    for (int index = 0; index < 2; ++index) {
        auto book = (*shelf)->find(BookKind::online, "own-" + std::to_string(index));
        ASSERT_TRUE(book);
        ASSERT_TRUE(*book);
        EXPECT_EQ((*book)->place.offset, counts[index]);
        EXPECT_EQ((*book)->place.chapter_key,
                  "c" + std::to_string(index) + "-" + std::to_string(counts[index]));
    }
    // The shared book holds the later of the two last places each child was told it kept.
    auto shared = (*shelf)->find(BookKind::online, "shared");
    ASSERT_TRUE(shared);
    ASSERT_TRUE(*shared);
    const std::string held =
        "kept " + std::to_string((*shared)->revision) + " " + (*shared)->place.chapter_key;
    EXPECT_TRUE(held == last_kept[0] || held == last_kept[1])
        << held << " / " << last_kept[0] << " / " << last_kept[1];
    const auto revision_of = [](const std::string& line) {
        return std::stoll(line.substr(5, line.find(' ', 5) - 5));
    };
    EXPECT_EQ((*shared)->revision, std::max(revision_of(last_kept[0]), revision_of(last_kept[1])));
    auto books = (*shelf)->books();
    ASSERT_TRUE(books);
    EXPECT_EQ(books->size(), 3u);
    // Neither took the shelf the other was making for an unusable one.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_TRUE(entry.path().filename().string().starts_with("shelf.sqlite3"));
        EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos);
    }
}

// A program killed at any moment, making the shelf or keeping places through the shelf's
// thread, loses no place it was told was kept and leaves the database whole; the next one
// goes on from there.
TEST(SharedShelf, AKilledProgramLosesNoKeptPlace) {
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";

    // How long the child takes to keep its first place, from its start: the span the kills
    // while it makes the shelf are spread over.
    std::chrono::microseconds first_place{};
    {
        const auto started = std::chrono::steady_clock::now();
        Child child({"count", file.string()});
        ASSERT_TRUE(child.started());
        ASSERT_FALSE(child.line().empty()) << "the child kept no place";
        first_place = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
    }

    std::mt19937 random(20240601);
    constexpr int kRuns = 30;
    std::int64_t kept_before = 0;
    int acknowledged_runs = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        // Every third run starts with no shelf and is killed anywhere up to its first place;
        // the others are killed up to 50 ms after a place was kept.
        const bool from_scratch = run % 3 == 0;
        if (from_scratch) {
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix);
            kept_before = 0;
        }
        Child child({"count", file.string()});
        ASSERT_TRUE(child.started());
        std::int64_t acknowledged = 0;
        if (from_scratch) {
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, first_place.count())(random)));
        } else {
            const std::string first = child.line();
            ASSERT_FALSE(first.empty()) << "the child ended before keeping a place";
            acknowledged = std::stoll(first);
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<long>(0, 50000)(random)));
        }
        child.kill();
        const int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        for (std::string line = child.line(); !line.empty(); line = child.line()) {
            acknowledged = std::stoll(line);
        }
        if (acknowledged > 0) ++acknowledged_runs;
        if (!fs::exists(file)) {
            EXPECT_EQ(acknowledged, 0);
            continue;
        }

        {
            RawDatabase raw(file);
            ASSERT_EQ(raw.query("PRAGMA integrity_check"), "ok");
            const std::string tables = raw.query("SELECT count(*) FROM sqlite_master WHERE name = 'books'");
            if (tables != "1") {
                // Killed before the schema was committed: nothing kept, nothing lost.
                EXPECT_EQ(acknowledged, 0);
                EXPECT_EQ(tables, "0");
                continue;
            }
        }
        auto shelf = Shelf::open(file, testing::creating(Create::never));
        ASSERT_TRUE(shelf) << shelf.error().message();
        EXPECT_FALSE((*shelf)->notice());
        auto book = (*shelf)->find(BookKind::online, "counted");
        ASSERT_TRUE(book);
        const std::int64_t kept = *book ? (**book).place.offset : 0;
        // Nothing told kept is lost, and the places only go on.
        EXPECT_GE(kept, acknowledged);
        EXPECT_GE(kept, kept_before);
        kept_before = kept;
    }
    EXPECT_GE(acknowledged_runs, kRuns - kRuns / 3);
}

}  // namespace
}  // namespace vardelle::shelf
