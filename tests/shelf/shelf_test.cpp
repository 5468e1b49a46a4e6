// What the shelf keeps and answers, where it lives, and its journal.
#include "shelf/shelf.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/shelf/shelf_testing.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace vardelle::shelf {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::FailingSharedMemory;
using testing::RawDatabase;

// Opens the shelf and turns a failed open into a recorded test failure and a null pointer, so each
// caller stops with one ASSERT_TRUE; on success the shelf's ownership moves out of the result.
std::unique_ptr<Shelf> open_or_fail(const fs::path& file, const ShelfOptions& options = {}) {
    auto shelf = Shelf::open(file, options);
    if (!shelf) {
        ADD_FAILURE() << shelf.error().message();
        return nullptr;
    }
    return std::move(*shelf);
}

// Turns each book the shelf lists into its describe() line, in the shelf's own order, so a whole
// list and its order compare in one EXPECT_EQ; if books() fails, the failure is recorded and the
// empty list returned then mismatches any non-empty expectation.
std::vector<std::string> listed(const Shelf& shelf) {
    auto books = shelf.books();
    if (!books) {
        ADD_FAILURE() << books.error().message();
        return {};
    }
    std::vector<std::string> lines;
    for (const ShelfBook& book : *books) lines.push_back(describe(book));
    return lines;
}

// The revision is set equal to read_at, so list order and the latest-place rule both follow the
// one number given; the source and the chapter key are built from the identity, so two identities
// never share them.
ShelfBook online_book(const std::string& identity, const std::string& title, std::int64_t read_at) {
    ShelfBook book;
    book.kind = BookKind::online;
    book.identity = identity;
    book.title = title;
    book.author = "石川";
    book.genre = "玄幻";
    book.source = "https://example.test" + identity;
    book.place = {"https://example.test" + identity + "7.html", "第七章 渡河", 7, 120, 345};
    book.read_at_ms = read_at;
    book.revision = read_at;
    book.known_chapters = 120;
    return book;
}

// Like online_book but for a file: a path, a place at chapter 2 of 90 with offset 0, the revision
// again equal to read_at, and no known chapter count set.
ShelfBook file_book(const std::string& identity, const std::string& path, std::int64_t read_at) {
    ShelfBook book;
    book.kind = BookKind::file;
    book.identity = identity;
    book.title = "灯塔连载";
    book.path = path;
    book.place = {"第2章", "第2章", 2, 90, 0};
    book.read_at_ms = read_at;
    book.revision = read_at;
    return book;
}

// Returns the book with the id the shelf assigned, so later describe() comparisons cover the id
// too; if keep fails, the failure is recorded and the book comes back with the id it was passed.
ShelfBook kept(Shelf& shelf, ShelfBook book) {
    auto done = shelf.keep(book);
    if (!done) {
        ADD_FAILURE() << done.error().message();
        return book;
    }
    book.id = done->id;
    return book;
}

// A lookup error is a recorded failure and yields nullopt; a book that is not there comes back
// empty as well, which is why the check after remove() can expect false.
std::optional<ShelfBook> found(const Shelf& shelf, std::int64_t id) {
    auto book = shelf.find(id);
    if (!book) {
        ADD_FAILURE() << book.error().message();
        return std::nullopt;
    }
    return *book;
}

using test::Environment;

// --- Keeping books ---

TEST(Shelf, KeepsFindsListsAndForgetsBooksNewestFirst) {
    const test::TempFolder folder;
    // Neither folder exists yet; the open is expected to succeed, so opening makes them.
    const fs::path file = folder / "data" / "vardelle-reader" / "shelf.sqlite3";
    auto shelf = open_or_fail(file);
    ASSERT_TRUE(shelf);
    EXPECT_EQ(shelf->file(), file);
    EXPECT_FALSE(shelf->notice());
    EXPECT_EQ(listed(*shelf), std::vector<std::string>());

    // Revisions 1000 and 3000; these fix where each book falls in the list.
    const ShelfBook older = kept(*shelf, online_book("/book/7/", "旧书", 1000));
    const ShelfBook newest = kept(*shelf, file_book("epub:urn:uuid:1", "/home/a/灯塔.epub", 3000));
    // The same identity as another kind is another book; kept later at the same time, it
    // is listed first.
    ShelfBook same_identity = kept(*shelf, file_book("/book/7/", "/home/a/7.txt", 1000));
    ShelfBook middle = kept(*shelf, online_book("/book/9/", "中间", 2000));
    // Kept again with revision 2000 unchanged; the listing below expects the cleared place to be
    // stored.
    middle.place = Place{};  // a book not read yet has no place
    middle = kept(*shelf, middle);
    // Newest revision first: 3000, then 2000, then the two at 1000, where the file book kept after
    // the online one comes first.
    EXPECT_EQ(listed(*shelf), (std::vector<std::string>{describe(newest), describe(middle),
                                                        describe(same_identity), describe(older)}));

    // The file book has the same identity, but the lookup by kind returns only the online one.
    auto by_identity = shelf->find(BookKind::online, "/book/7/");
    ASSERT_TRUE(by_identity);
    ASSERT_TRUE(*by_identity);
    EXPECT_EQ(describe(**by_identity), describe(older));
    auto unknown = shelf->find(BookKind::online, "/book/8/");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);

    // Kept again: the same book, its texts replaced, listed by its new revision.
    ShelfBook renamed = older;
    // With the id cleared, the shelf still finds the existing book by kind and identity, as the
    // check on the id below confirms.
    renamed.id = 0;
    renamed.title = "新书名";
    renamed.read_at_ms = 4000;
    renamed.revision = 4000;
    renamed = kept(*shelf, renamed);
    EXPECT_EQ(renamed.id, older.id);

    ASSERT_TRUE(shelf->set_path(same_identity.id, "/home/a/moved/7.txt"));
    ASSERT_TRUE(shelf->set_known_chapters(BookKind::online, "/book/7/", 130));
    same_identity.path = "/home/a/moved/7.txt";
    renamed.known_chapters = 130;
    // Setting the known count also changes the chapter count of the place already held, so the
    // expectation changes both.
    renamed.place.chapter_count = 130;
    // Known by another identity from now on (a file renamed).
    ASSERT_TRUE(shelf->set_identity(same_identity.id, BookKind::file, "content:7"));
    same_identity.identity = "content:7";
    // The lookup uses the path just set, not the one the book was kept with.
    auto by_path = shelf->find_file("/home/a/moved/7.txt");
    ASSERT_TRUE(by_path);
    ASSERT_TRUE(*by_path);
    EXPECT_EQ((*by_path)->id, same_identity.id);
    ASSERT_TRUE(shelf->remove(middle.id));
    EXPECT_FALSE(found(*shelf, middle.id));
    // Listed after the removal: revision 4000, then 3000, then 1000.
    const std::vector<std::string> expected{describe(renamed), describe(newest),
                                            describe(same_identity)};
    EXPECT_EQ(listed(*shelf), expected);

    // Closing and opening again must give the same list, so everything above is on disk and not
    // only in memory.
    shelf.reset();
    auto again = open_or_fail(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(listed(*again), expected);
}

TEST(Shelf, KeepsAnyTextAsGiven) {
    const test::TempFolder folder;
    auto shelf = open_or_fail(folder / "shelf.sqlite3");
    ASSERT_TRUE(shelf);
    // The explicit length keeps the NUL byte inside the title, where any C-string handling would
    // cut it short.
    ShelfBook book = online_book("/book/1/", std::string("含\0零", 5), 1);
    // Quotes, a semicolon and SQL-like text must come back exactly as given.
    book.author = "O'Brien \"引号\" ; DROP TABLE books; --";
    book.place.chapter_name = std::string(100000, 'x');
    // Both extremes of int64 must round-trip without being clamped.
    book.place.offset = INT64_MAX;
    book.read_at_ms = INT64_MIN;
    book = kept(*shelf, book);
    const auto back = found(*shelf, book.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(describe(*back), describe(book));
}

// A program that has never read a book leaves no trace.
TEST(Shelf, NeverCreatingLeavesAMissingShelfMissing) {
    const test::TempFolder folder;
    const Environment restore({"XDG_DATA_HOME"});
    Environment::set("XDG_DATA_HOME", (folder / "data").c_str());
    const fs::path file = default_shelf_file();
    // The file name is the data home joined with the program folder and the file name.
    ASSERT_EQ(file, folder / "data" / "vardelle-reader" / "shelf.sqlite3");

    struct Case {
        const char* name;
        bool folder_exists;
    };
    // The order matters: the first case checks that no folder is made, then the second creates the
    // folder itself and checks that it stays empty.
    for (const Case& c : {Case{"no folder", false}, Case{"empty folder", true}}) {
        SCOPED_TRACE(c.name);
        if (c.folder_exists) fs::create_directories(file.parent_path());
        auto shelf = Shelf::open(file, testing::creating(Create::never));
        ASSERT_FALSE(shelf);
        EXPECT_EQ(shelf.error().kind, ShelfError::Kind::missing);
        EXPECT_NE(shelf.error().message().find(file.string()), std::string::npos);
        EXPECT_EQ(fs::exists(folder / "data"), c.folder_exists);
        if (c.folder_exists) {
            EXPECT_TRUE(fs::is_empty(file.parent_path()));
        }
    }
}

// --- The latest place wins ---

TEST(Shelf, KeepsAPlaceOnlyWhenItsRevisionIsLater) {
    const test::TempFolder folder;
    auto shelf = open_or_fail(folder / "shelf.sqlite3");
    ASSERT_TRUE(shelf);
    // The held place now has revision 2000 and a chapter count of 120.
    ShelfBook book = kept(*shelf, online_book("/book/3/", "三", 2000));

    struct Step {
        const char* name;
        std::int64_t revision;
        bool kept;  // whether the place replaces the kept one
    };
    // A place whose revision equals the held one is kept, as the third step shows; only a strictly
    // lower revision is refused.
    for (const Step& step :
         {Step{"earlier", 1999, false}, Step{"later", 3000, true},
          Step{"just as late (written again)", 3000, true}, Step{"much earlier", 5, false}}) {
        SCOPED_TRACE(step.name);
        ShelfBook again = online_book("/book/3/", std::string("三 ") + step.name, step.revision);
        again.place = {"key-" + std::to_string(step.revision), step.name, 3, 120, step.revision};
        // The known count is set to the revision so that its replacement on each step can be seen,
        // even when the place is refused.
        again.known_chapters = static_cast<int>(step.revision);
        auto done = shelf->keep(again);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->place_kept, step.kept);
        // The texts and chapters known are replaced whatever the place's revision.
        book.title = again.title;
        book.known_chapters = again.known_chapters;
        if (step.kept) {
            book.place = again.place;
            book.read_at_ms = again.read_at_ms;
            book.revision = again.revision;
        }
        // done->revision reports the revision the shelf holds afterwards: 2000 after the earlier
        // step, 3000 after each later one.
        EXPECT_EQ(done->revision, book.revision);
        const auto back = found(*shelf, book.id);
        ASSERT_TRUE(back);
        EXPECT_EQ(describe(*back), describe(book));
    }

    // A place whose count is not known yet, and a book whose chapters are not: the counts
    // the shelf holds stay.
    ShelfBook unknown = book;
    unknown.revision = 4000;
    unknown.read_at_ms = 4000;
    // Both counts are unknown: the place's 120 and the known count of 5 left by the last step stay
    // as they were.
    unknown.place = {"key-4000", "第四千章", 4000, kUnknownCount, 7};
    unknown.known_chapters = kUnknownCount;
    ASSERT_TRUE(shelf->keep(unknown));
    book.place = unknown.place;
    // The place itself is replaced, but its count stays at the 120 the shelf held before.
    book.place.chapter_count = 120;
    book.read_at_ms = book.revision = 4000;
    const auto back = found(*shelf, book.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(describe(*back), describe(book));
    // A book new to the shelf with nothing known has no count at all.
    ShelfBook fresh = online_book("/book/4/", "四", 5000);
    fresh.place.chapter_count = kUnknownCount;
    fresh.known_chapters = kUnknownCount;
    fresh = kept(*shelf, fresh);
    // With nothing held to fall back on, the unknown counts are stored as 0.
    fresh.place.chapter_count = 0;
    fresh.known_chapters = 0;
    const auto fresh_back = found(*shelf, fresh.id);
    ASSERT_TRUE(fresh_back);
    EXPECT_EQ(describe(*fresh_back), describe(fresh));
    auto latest = shelf->latest_revision();
    ASSERT_TRUE(latest);
    // The highest revision across all books, 5000 from the new book, not the 4000 kept just before
    // it.
    EXPECT_EQ(*latest, 5000);
}

// --- Where the shelf lives ---

TEST(DefaultShelfFile, FollowsXdgDataHomeElseHome) {
    const Environment restore({"XDG_DATA_HOME", "HOME"});
    // The account's home from the password database is the last fallback, used when HOME is unset
    // or empty.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path account_home = entry->pw_dir;
    const fs::path tail = fs::path("vardelle-reader") / "shelf.sqlite3";
    struct Case {
        const char* xdg_data_home;
        const char* home;
        fs::path expected;
    };
    // An absolute XDG_DATA_HOME is used as given, trailing slash included; a relative or empty one
    // falls back to HOME plus .local/share, and an unset or empty HOME falls back to the account's
    // home.
    const Case cases[] = {
        {"/srv/data", "/home/ren", "/srv/data" / tail},
        {"/srv/data/", "/home/ren", fs::path("/srv/data/") / tail},
        {"relative/data", "/home/ren", "/home/ren/.local/share" / tail},
        {"", "/home/ren", "/home/ren/.local/share" / tail},
        {nullptr, "/home/ren", "/home/ren/.local/share" / tail},
        {nullptr, nullptr, account_home / ".local/share" / tail},
        {"relative", "", account_home / ".local/share" / tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg_data_home ? c.xdg_data_home : "(unset)") + " / " +
                     (c.home ? c.home : "(unset)"));
        // A null value here is the case the trace labels unset.
        Environment::set("XDG_DATA_HOME", c.xdg_data_home);
        Environment::set("HOME", c.home);
        EXPECT_EQ(default_shelf_file(), c.expected);
    }
}

// --- The journal ---

// WAL where the filesystem gives its shared memory; the rollback journal where the VFS
// has none (WAL refused) or where it fails (WAL granted, then unusable), also for a shelf
// left in WAL by a program on another machine. The shelf works the same either way.
TEST(Shelf, UsesWalWhereItWorksAndTheRollbackJournalElsewhere) {
    // Registers the VFS whose shared-memory mapping fails, for the cases that name it.
    const FailingSharedMemory registered;
    struct Case {
        const char* vfs;
        const char* journal;
        bool made_in_wal;  // the file was made in WAL with the default VFS beforehand
    };
    // The default VFS gives WAL; unix-dotfile gives the rollback journal; the failing VFS ends in
    // the rollback journal whether the file is new or was left in WAL.
    for (const Case& c : {Case{"", "wal", false}, Case{"unix-dotfile", "delete", false},
                          Case{FailingSharedMemory::kName, "delete", false},
                          Case{FailingSharedMemory::kName, "delete", true}}) {
        SCOPED_TRACE(std::string(c.vfs) + (c.made_in_wal ? " (made in WAL)" : ""));
        const test::TempFolder folder;
        const fs::path file = folder / "shelf.sqlite3";
        std::vector<std::string> expected;
        // The file is first made in WAL with the default VFS and holds one book at revision 10,
        // which every later list must still show.
        if (c.made_in_wal) {
            auto first = open_or_fail(file);
            ASSERT_TRUE(first);
            ASSERT_EQ(first->journal_mode(), "wal");
            expected.push_back(describe(kept(*first, online_book("/book/0/", "先前", 10))));
            first.reset();
            RawDatabase raw(file);
            ASSERT_EQ(raw.query("PRAGMA journal_mode"), "wal");
        }
        // Two rounds, so the second open meets the file as the first one left it.
        for (int round = 0; round < 2; ++round) {
            auto shelf = open_or_fail(file, testing::with_vfs(c.vfs));
            ASSERT_TRUE(shelf);
            EXPECT_EQ(shelf->journal_mode(), c.journal);
            ShelfBook book = kept(
                *shelf, online_book("/book/" + std::to_string(round + 1) + "/", "书", 100 + round));
            book.place = {"k", "n", 1, 1, 5};
            // Revisions 200 and 201 exceed the 10 of the earlier book, so each round's book goes
            // to the front of the list.
            book.revision = book.read_at_ms = 200 + round;
            book = kept(*shelf, book);
            expected.insert(expected.begin(), describe(book));
            EXPECT_EQ(listed(*shelf), expected);
            if (std::string(c.journal) != "wal") {
                // With the rollback journal, no write-ahead log file may be left beside the shelf.
                EXPECT_FALSE(fs::exists(folder / "shelf.sqlite3-wal"));
            }
        }
        if (std::string(c.journal) != "wal") {
            // Read with SQLite directly once the shelf is closed, the file itself must have left
            // WAL, not only the connection.
            RawDatabase raw(file);
            EXPECT_EQ(raw.query("PRAGMA journal_mode"), "delete");
        }
    }
}

}  // namespace
}  // namespace vardelle::shelf
