// Files the shelf cannot use as they are: damaged, from a newer program, not ours, not
// writable; and a database the first version of the shelf wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shelf/shelf.h"
#include "tests/shelf/shelf_testing.h"
#include "tests/support/temp_folder.h"

namespace vardelle::shelf {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::file_bytes;
using testing::RawDatabase;
using testing::write_bytes;

std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// A shelf of `count` books, closed (its WAL folded back into the file).
void make_shelf(const fs::path& file, int count) {
    auto shelf = Shelf::open(file);
    ASSERT_TRUE(shelf) << shelf.error().message();
    for (int n = 0; n < count; ++n) {
        ShelfBook book;
        book.identity = "/book/" + std::to_string(n) + "/";
        book.title = "书名" + std::string(200, static_cast<char>('a' + n % 26));
        book.read_at_ms = book.revision = n;
        ASSERT_TRUE((*shelf)->keep(book));
    }
}

std::vector<fs::path> entries_starting(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// A damaged file is kept byte for byte beside a new, empty, working shelf, and the notice
// says which file, where it went and why.
TEST(DamagedShelf, IsMovedAsideForANewEmptyOne) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* aside;   // how the kept file's name goes on
        const char* reason;  // words the notice holds
    };
    const Case cases[] = {
        {"garbage with a WAL beside it",
         [](const fs::path& file) {
             write_bytes(file, garbage(8192, 1));
             write_bytes(file.string() + "-wal", garbage(5000, 2));
         },
         ".damaged-", "已损坏"},
        {"middle pages overwritten",
         [](const fs::path& file) {
             make_shelf(file, 400);
             std::string bytes = file_bytes(file);
             ASSERT_GT(bytes.size(), 8u * 4096);
             const std::string noise = garbage(bytes.size() - 3 * 4096, 3);
             bytes.replace(2 * 4096, noise.size(), noise);
             write_bytes(file, bytes);
         },
         ".damaged-", "已损坏"},
        {"not a shelf",
         [](const fs::path& file) {
             RawDatabase raw(file);
             ASSERT_EQ(raw.exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x')"), "");
         },
         ".damaged-", "已损坏"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempFolder folder;
        const fs::path file = folder / "shelf.sqlite3";
        c.make(file);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string original = file_bytes(file);
        const std::string original_wal = file_bytes(file.string() + "-wal");

        for (const Create create : {Create::never, Create::if_missing}) {
            auto shelf = Shelf::open(file, testing::creating(create));
            ASSERT_TRUE(shelf) << shelf.error().message();
            if (create == Create::if_missing) {
                EXPECT_FALSE((*shelf)->notice()) << "moved aside once only";
                continue;
            }
            // The file itself, and its companions (the WAL, the index SQLite made reading
            // it) under the same name.
            std::vector<fs::path> asides;
            for (const fs::path& moved : entries_starting(folder.path(), "shelf.sqlite3" + std::string(c.aside))) {
                const std::string name = moved.filename().string();
                if (!name.ends_with("-wal") && !name.ends_with("-shm")) asides.push_back(moved);
            }
            ASSERT_EQ(asides.size(), 1u);
            const fs::path aside = asides[0];
            EXPECT_TRUE(file_bytes(aside) == original) << "the file moved aside was changed";
            // A WAL SQLite made reading the file is empty: nothing went in or out.
            const std::string wal_aside = file_bytes(aside.string() + "-wal");
            EXPECT_TRUE(wal_aside == original_wal) << "the WAL moved aside differs";

            ASSERT_TRUE((*shelf)->notice());
            const std::string& notice = *(*shelf)->notice();
            EXPECT_NE(notice.find(file.string()), std::string::npos) << notice;
            EXPECT_NE(notice.find(aside.string()), std::string::npos) << notice;
            EXPECT_NE(notice.find(c.reason), std::string::npos) << notice;
            EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;

            auto books = (*shelf)->books();
            ASSERT_TRUE(books);
            EXPECT_TRUE(books->empty());
            ShelfBook book;
            book.identity = "/book/new/";
            ASSERT_TRUE((*shelf)->keep(book));
        }
    }
}

// Where nothing may be written the shelf says so, and makes nothing.
TEST(UnwritableShelf, AnswersUnwritableAndMakesNothing) {
    // Root writes into read-only folders and files; those cases only for anyone else.
    const bool permissions_hold = ::geteuid() != 0;
    struct Case {
        const char* name;
        bool needs_permissions;
        std::function<fs::path(const fs::path& folder)> make;  // answers the shelf's file
    };
    const Case cases[] = {
        {"the data folder's parent is a file", false,
         [](const fs::path& folder) {
             write_bytes(folder / "data", "not a folder");
             return folder / "data" / "vardelle-reader" / "shelf.sqlite3";
         }},
        {"the shelf is a folder", false,
         [](const fs::path& folder) {
             fs::create_directory(folder / "shelf.sqlite3");
             return folder / "shelf.sqlite3";
         }},
        {"read-only data folder", true,
         [](const fs::path& folder) {
             fs::create_directory(folder / "data");
             fs::permissions(folder / "data", fs::perms(0555));
             return folder / "data" / "vardelle-reader" / "shelf.sqlite3";
         }},
        {"read-only shelf in a read-only folder", true,
         [](const fs::path& folder) {
             fs::create_directory(folder / "data");
             make_shelf(folder / "data" / "shelf.sqlite3", 2);
             fs::permissions(folder / "data" / "shelf.sqlite3", fs::perms(0444));
             fs::permissions(folder / "data", fs::perms(0555));
             return folder / "data" / "shelf.sqlite3";
         }},
    };
    int tried = 0;
    for (const Case& c : cases) {
        if (c.needs_permissions && !permissions_hold) continue;
        SCOPED_TRACE(c.name);
        ++tried;
        const test::TempFolder folder;
        const fs::path file = c.make(folder.path());
        std::vector<fs::path> before;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) before.push_back(entry.path());

        auto shelf = Shelf::open(file);
        ASSERT_FALSE(shelf);
        EXPECT_EQ(shelf.error().kind, ShelfError::Kind::unwritable) << shelf.error().message();
        EXPECT_EQ(shelf.error().file, file);
        const std::string message = shelf.error().message();
        EXPECT_EQ(message.rfind("无法使用书架文件 " + file.string() + "：", 0), 0u) << message;

        std::vector<fs::path> after;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) after.push_back(entry.path());
        EXPECT_EQ(after, before);
    }
    EXPECT_GE(tried, 2);
}

// Books a first version of the shelf wrote come back as written. The fixture is that
// version's schema and rows as SQL; the file is made from it at test time.
TEST(FirstVersionShelf, OpensWithItsBooks) {
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";
    {
        RawDatabase raw(file);
        ASSERT_EQ(raw.exec(file_bytes(fs::path(VARDELLE_TEST_DATA_DIR) / "shelf-v1.sql")), "");
        ASSERT_EQ(raw.query("PRAGMA user_version"), "1");
    }
    auto shelf = Shelf::open(file, testing::creating(Create::never));
    ASSERT_TRUE(shelf) << shelf.error().message();
    EXPECT_FALSE((*shelf)->notice());

    // Their times stand in for the revisions they did not have.
    const std::vector<std::string> expected = {
        describe({3,
                  BookKind::online,
                  "/book/1024/",
                  "灯塔",
                  "石川",
                  "玄幻",
                  "https://www.example.test/book/1024/",
                  "",
                  {"https://www.example.test/book/1024/88.html", "第八十八章 回港", 88, 120, 1532},
                  1717000300000,
                  1717000300000,
                  121}),
        // A file that names its book page is that online book, with its file.
        describe({2,
                  BookKind::online,
                  "/book/77/",
                  "潮汐",
                  "",
                  "都市",
                  "https://www.example.test/book/77/",
                  "/home/reader/潮汐.txt",
                  {"第3章", "第3章", 5, 40, 2048},
                  1717000200000,
                  1717000200000,
                  0}),
        describe({1,
                  BookKind::file,
                  "epub:urn:uuid:6a0f7c1e-2b3d-4e5f-8a9b-0c1d2e3f4a5b",
                  "两卷书",
                  "石 川",
                  "",
                  "",
                  "/home/reader/书/两卷书.epub",
                  {"上卷 · 第1节 出发", "上卷 · 第1节 出发", 1, 6, 0},
                  1717000200000,
                  1717000200000,
                  0}),
        describe({4,
                  BookKind::online,
                  "/book/5/",
                  "未读",
                  "佚名",
                  "",
                  "https://www.example.test/book/5/",
                  "",
                  {"", "", 0, 0, 0},
                  1717000000000,
                  1717000000000,
                  12}),
    };
    auto books = (*shelf)->books();
    ASSERT_TRUE(books);
    std::vector<std::string> listed;
    for (const ShelfBook& book : *books) listed.push_back(describe(book));
    EXPECT_EQ(listed, expected);

    // And it goes on as a shelf of this version.
    ShelfBook unread = (*books)[3];
    unread.place = {"/book/5/1.html", "第一章", 1, 12, 10};
    unread.revision = unread.read_at_ms = 1717000400000;
    auto kept = (*shelf)->keep(unread);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->place_kept);
    auto first = (*shelf)->books();
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->empty());
    EXPECT_EQ(first->front().id, 4);
    shelf->reset();

    // Still a shelf the first version uses as its own: its version, and its own statement
    // keeping a book (a book it adds gets a revision the next time this version opens it).
    RawDatabase raw(file);
    EXPECT_EQ(raw.query("PRAGMA user_version"), "1");
    ASSERT_EQ(
        raw.exec("INSERT INTO books (kind, identity, title, author, genre, source, path, "
                 "chapter_key, chapter_name, chapter_number, chapter_count, place_offset, "
                 "read_at_ms, known_chapters) VALUES (0, '/book/6/', '旧程序', '', '', '', '', "
                 "'', '', 0, 0, 0, 1717000500000, 3) ON CONFLICT (kind, identity) DO UPDATE "
                 "SET read_at_ms = max(excluded.read_at_ms, read_at_ms)"),
        "");
    auto again = Shelf::open(file, testing::creating(Create::never));
    ASSERT_TRUE(again) << again.error().message();
    auto newest = (*again)->books();
    ASSERT_TRUE(newest);
    ASSERT_EQ(newest->size(), 5u);
    EXPECT_EQ(newest->front().title, "旧程序");
    EXPECT_EQ(newest->front().revision, 1717000500000);
}

// A shelf a newer version of the program made is never moved or written: opening it says
// so, and the file stays as it was.
TEST(NewerShelf, IsLeftAloneAndNotUsed) {
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";
    make_shelf(file, 3);
    {
        RawDatabase raw(file);
        ASSERT_EQ(raw.exec("PRAGMA user_version = 2"), "");
    }
    const std::string original = file_bytes(file);
    for (const Create create : {Create::never, Create::if_missing}) {
        auto shelf = Shelf::open(file, testing::creating(create));
        ASSERT_FALSE(shelf);
        EXPECT_EQ(shelf.error().kind, ShelfError::Kind::newer);
        EXPECT_EQ(shelf.error().version, 2);
        const std::string message = shelf.error().message();
        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_NE(message.find("来自更新版本的程序"), std::string::npos) << message;
    }
    EXPECT_TRUE(file_bytes(file) == original);
    EXPECT_TRUE(entries_starting(folder.path(), "shelf.sqlite3.").empty());
    RawDatabase raw(file);
    EXPECT_EQ(raw.query("SELECT count(*) FROM books"), "3");
}

// A damaged shelf that another program still holds open is not moved from under it (that
// program would take the new shelf's WAL with it when it closes): opening says so, and once
// the other program has let go the file is set aside as any damaged one.
TEST(DamagedShelf, HeldByAnotherProgramStaysUntilItIsLetGo) {
    const test::TempFolder folder;
    const fs::path file = folder / "shelf.sqlite3";
    make_shelf(file, 400);
    {
        RawDatabase raw(file);
        ASSERT_EQ(raw.query("PRAGMA journal_mode = WAL"), "wal");
    }
    std::string bytes = file_bytes(file);
    const std::string noise = garbage(bytes.size() - 3 * 4096, 4);
    bytes.replace(2 * 4096, noise.size(), noise);
    write_bytes(file, bytes);

    {
        // The other program: a connection in WAL, open and idle.
        RawDatabase other(file);
        ASSERT_EQ(other.query("PRAGMA journal_mode"), "wal");
        auto shelf = Shelf::open(file, testing::creating(Create::never));
        ASSERT_FALSE(shelf);
        EXPECT_EQ(shelf.error().kind, ShelfError::Kind::in_use) << shelf.error().message();
        EXPECT_NE(shelf.error().message().find("另一个程序"), std::string::npos);
        EXPECT_TRUE(file_bytes(file) == bytes);
        EXPECT_TRUE(entries_starting(folder.path(), "shelf.sqlite3.damaged-").empty());
    }
    auto shelf = Shelf::open(file, testing::creating(Create::never));
    ASSERT_TRUE(shelf) << shelf.error().message();
    ASSERT_TRUE((*shelf)->notice());
    // The file, with the WAL and index that went with it.
    EXPECT_EQ(entries_starting(folder.path(), "shelf.sqlite3.damaged-").size(), 3u);
}

// What the program reads is the reader's own: the folder it makes is 0700 and the shelf
// 0600 (its journal files too); a folder and shelf an older program made open to others are
// closed; a data folder that is a link elsewhere works, and what it leads to is closed.
TEST(ShelfModes, AreTheAccountsOwn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& data)> make;
    };
    const Case cases[] = {
        {"made anew", [](const fs::path&) {}},
        {"made open to others by an older program",
         [](const fs::path& data) {
             fs::create_directories(data / "vardelle-reader");
             make_shelf(data / "vardelle-reader" / "shelf.sqlite3", 2);
             fs::permissions(data / "vardelle-reader", fs::perms(0755));
             for (const char* suffix : {"", "-wal", "-shm"}) {
                 const fs::path path =
                     data / "vardelle-reader" / ("shelf.sqlite3" + std::string(suffix));
                 if (fs::exists(path)) fs::permissions(path, fs::perms(0644));
             }
         }},
        {"the program's folder a link to another folder",
         [](const fs::path& data) {
             fs::create_directories(data.parent_path() / "elsewhere");
             fs::permissions(data.parent_path() / "elsewhere", fs::perms(0755));
             fs::create_directories(data);
             fs::create_directory_symlink(data.parent_path() / "elsewhere",
                                          data / "vardelle-reader");
         }},
    };
    const mode_t old_umask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempFolder folder;
        const auto mode = [](const fs::path& path) {
            return static_cast<int>(fs::status(path).permissions() & fs::perms::all);
        };
        const int folder_mode = mode(folder.path());
        const fs::path data = folder / "data";
        c.make(data);
        const fs::path file = data / "vardelle-reader" / "shelf.sqlite3";
        auto shelf = Shelf::open(file);
        ASSERT_TRUE(shelf) << shelf.error().message();
        ShelfBook book;
        book.identity = "/book/1/";
        ASSERT_TRUE((*shelf)->keep(book));
        EXPECT_EQ(mode(file.parent_path()), 0700);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path path = file.string() + suffix;
            if (fs::exists(path)) {
                EXPECT_EQ(mode(path), 0600) << path;
            }
        }
        // Folders above the program's own that it made are the account's too; one that
        // was there already is left as it was.
        if (std::string(c.name) == "made anew") {
            EXPECT_EQ(mode(data), 0700);
        }
        EXPECT_EQ(mode(folder.path()), folder_mode);
    }
    ::umask(old_umask);
}

}  // namespace
}  // namespace vardelle::shelf
