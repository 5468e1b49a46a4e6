// The shelf as the program keeps it, from a thread of its own: places handed over and
// merged while the shelf is busy, a full disk told once and tried until it takes them, a
// clock set back, a newer program's shelf left alone, and what is owed written at the end.
#include "shelf/shelf_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/shelf/shelf_testing.h"
#include "tests/support/temp_folder.h"

namespace vardelle::shelf {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::FullDisk;
using testing::RawDatabase;

constexpr auto kLongWait = std::chrono::seconds(20);

// What the service told the user, gathered from its thread.
class Told {
public:
    ShelfService::Hooks hooks() {
        ShelfService::Hooks hooks;
        hooks.tell = [this](const std::string& message) {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(message);
        };
        return hooks;
    }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

ShelfBook book_at(const std::string& identity, std::int64_t offset, std::int64_t revision) {
    ShelfBook book;
    book.identity = identity;
    book.title = identity;
    book.place = {"key-" + std::to_string(offset), "第" + std::to_string(offset) + "章",
                  static_cast<int>(offset), 100, offset};
    book.revision = revision;
    return book;
}

std::optional<ShelfBook> stored(const fs::path& file, const std::string& identity) {
    auto shelf = Shelf::open(file, testing::creating(Create::never));
    if (!shelf) {
        ADD_FAILURE() << shelf.error().message();
        return std::nullopt;
    }
    auto book = (*shelf)->find(BookKind::online, identity);
    if (!book) {
        ADD_FAILURE() << book.error().message();
        return std::nullopt;
    }
    return *book;
}

// Another program holds the shelf's write lock far past the busy timeout while the reader
// reads on: every place is handed over at once, nothing is told, and once the lock goes
// the latest place of each book is kept, each save told what became of it.
TEST(ShelfService, WaitsForABusyShelfAndKeepsTheLatestPlaceOfEachBook) {
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";
    Told told;
    ShelfOptions options;
    options.busy_timeout_ms = 20;
    ShelfService service(file, told.hooks(), options);
    service.save(book_at("a", 1, service.stamp()));
    ASSERT_TRUE(service.flush(kLongWait));

    std::vector<std::int64_t> answers;
    std::mutex answers_mutex;
    {
        RawDatabase other(file);
        ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
        for (std::int64_t offset = 2; offset <= 40; ++offset) {
            for (const char* identity : {"a", "b"}) {
                service.save(book_at(identity, offset, service.stamp()), [&](const Kept& kept) {
                    const std::lock_guard lock(answers_mutex);
                    answers.push_back(kept.place_kept ? kept.revision : -1);
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Ten times the busy timeout at least, and nothing could be written.
        EXPECT_FALSE(service.flush(std::chrono::milliseconds(0)));
        ASSERT_EQ(other.exec("COMMIT"), "");
    }
    ASSERT_TRUE(service.flush(kLongWait));
    EXPECT_TRUE(told.lines().empty());
    for (const char* identity : {"a", "b"}) {
        const auto book = stored(file, identity);
        ASSERT_TRUE(book);
        EXPECT_EQ(book->place.offset, 40) << identity;
    }
    const std::lock_guard lock(answers_mutex);
    EXPECT_EQ(answers.size(), 2u * 39);
    for (const std::int64_t answer : answers) EXPECT_GT(answer, 0);
}

// A disk that fills while the reader reads: told once, tried again and again, and the
// latest place kept once there is room.
TEST(ShelfService, TellsAFullDiskOnceAndKeepsTryingUntilThePlaceIsKept) {
    const FullDisk registered;
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";
    Told told;
    ShelfOptions options;
    options.vfs = FullDisk::kName;
    ShelfService service(file, told.hooks(), options);
    service.save(book_at("a", 1, service.stamp()));
    ASSERT_TRUE(service.flush(kLongWait));

    FullDisk::full = true;
    for (std::int64_t offset = 2; offset <= 6; ++offset) {
        service.save(book_at("a", offset, service.stamp()));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_FALSE(service.flush(std::chrono::milliseconds(300)));
    FullDisk::full = false;
    ASSERT_TRUE(service.flush(kLongWait));

    const std::vector<std::string> lines = told.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("无法写入"), std::string::npos) << lines[0];
    const auto book = stored(file, "a");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->place.offset, 6);
}

// The clock set back since the shelf's last places were kept (dual boot, a fixed clock,
// time stepped back): the reader's new place is kept all the same, from the first one on,
// while a place that really is older than the one held is not, and is said not to be.
TEST(ShelfService, KeepsTheReadersPlaceWhenTheClockWasSetBack) {
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";
    const std::int64_t a_year_ahead =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + std::chrono::hours(24 * 365)).time_since_epoch())
            .count();
    {
        auto shelf = Shelf::open(file);
        ASSERT_TRUE(shelf) << shelf.error().message();
        ASSERT_TRUE((*shelf)->keep(book_at("a", 1, a_year_ahead)));
    }

    // A new run: the first place is stamped by the clock, before the shelf is opened.
    ShelfService service(file, {});
    const auto kept_now = [&](ShelfBook book) {
        std::promise<Kept> answer;
        service.save(std::move(book), [&](const Kept& kept) { answer.set_value(kept); });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(kLongWait), std::future_status::ready);
        return future.get();
    };
    const std::int64_t by_the_clock = service.stamp();
    ASSERT_LT(by_the_clock, a_year_ahead);
    Kept kept = kept_now(book_at("a", 2, by_the_clock));
    EXPECT_TRUE(kept.place_kept);
    EXPECT_GT(kept.revision, a_year_ahead);
    EXPECT_EQ(stored(file, "a")->place.offset, 2);

    // Once the shelf has been seen, every stamp is later than what it holds.
    EXPECT_GT(service.stamp(), kept.revision);
    kept = kept_now(book_at("a", 3, service.stamp()));
    EXPECT_TRUE(kept.place_kept);
    EXPECT_EQ(stored(file, "a")->place.offset, 3);

    // A place older than the one held, as another program's late write would be.
    kept = kept_now(book_at("a", 4, a_year_ahead - 1));
    EXPECT_FALSE(kept.place_kept);
    EXPECT_EQ(stored(file, "a")->place.offset, 3);
}

// A newer program's shelf is told once and never written, however many places come.
TEST(ShelfService, LeavesANewerProgramsShelfAloneAndSaysSoOnce) {
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";
    {
        auto shelf = Shelf::open(file);
        ASSERT_TRUE(shelf) << shelf.error().message();
        ASSERT_TRUE((*shelf)->keep(book_at("a", 1, 10)));
    }
    {
        RawDatabase raw(file);
        ASSERT_EQ(raw.exec("PRAGMA user_version = 7"), "");
    }
    const std::string original = file_bytes(file);
    Told told;
    {
        ShelfService service(file, told.hooks());
        bool had_shelf = true;
        service.run(Create::never, [&](Shelf* shelf) -> base::Expected<void, ShelfError> {
            had_shelf = shelf != nullptr;
            return {};
        });
        for (std::int64_t offset = 2; offset <= 5; ++offset) {
            service.save(book_at("a", offset, service.stamp()));
        }
        ASSERT_TRUE(service.flush(kLongWait));
        EXPECT_FALSE(had_shelf);
    }
    const std::vector<std::string> lines = told.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("更新版本"), std::string::npos) << lines[0];
    EXPECT_TRUE(file_bytes(file) == original);
}

// A program that ends right after the reader moved still keeps that place.
TEST(ShelfService, WritesWhatIsOwedAsItCloses) {
    const test::TempFolder folder;
    const fs::path file = folder / "data" / "shelf.sqlite3";
    {
        ShelfService service(file, {});
        for (std::int64_t offset = 1; offset <= 20; ++offset) {
            service.save(book_at("a", offset, service.stamp()));
            service.save(book_at("b", offset, service.stamp()));
        }
    }
    for (const char* identity : {"a", "b"}) {
        const auto book = stored(file, identity);
        ASSERT_TRUE(book);
        EXPECT_EQ(book->place.offset, 20) << identity;
    }
}

}  // namespace
}  // namespace vardelle::shelf
