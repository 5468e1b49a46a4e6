// Files the shelf cannot use as they are: damaged, from a newer program, not ours, not
// writable; and a database the first version of the shelf wrote.
#include <gtest/gtest.h>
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
        book.read_at_ms = n;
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

// The unusable file is kept byte for byte beside a new, empty, working shelf, and the
// notice says which file, where it went and why.
TEST(UnusableShelf, IsMovedAsideForANewEmptyOne) {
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
        {"from a newer program",
         [](const fs::path& file) {
             make_shelf(file, 3);
             RawDatabase raw(file);
             ASSERT_EQ(raw.exec("PRAGMA user_version = 2"), "");
         },
         ".newer-", "来自更新版本的程序"},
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
        EXPECT_EQ(message.rfind("无法使用书架 " + file.string() + "：", 0), 0u) << message;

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

    const std::vector<std::string> expected = {
        describe({3, BookKind::online, "/book/1024/", "灯塔", "石川", "玄幻",
                  "https://www.example.test/book/1024/", "",
                  {"https://www.example.test/book/1024/88.html", "第八十八章 回港", 88, 120, 1532},
                  1717000300000, 121}),
        describe({2, BookKind::file, "source:/book/77/", "潮汐", "", "都市",
                  "https://www.example.test/book/77/", "/home/reader/潮汐.txt",
                  {"第3章", "第3章", 5, 40, 2048}, 1717000200000, 0}),
        describe({1, BookKind::file, "epub:urn:uuid:6a0f7c1e-2b3d-4e5f-8a9b-0c1d2e3f4a5b", "两卷书",
                  "石 川", "", "", "/home/reader/书/两卷书.epub",
                  {"上卷 · 第1节 出发", "上卷 · 第1节 出发", 1, 6, 0}, 1717000200000, 0}),
        describe({4, BookKind::online, "/book/5/", "未读", "佚名", "", "https://www.example.test/book/5/",
                  "", {"", "", 0, 0, 0}, 1717000000000, 12}),
    };
    auto books = (*shelf)->books();
    ASSERT_TRUE(books);
    std::vector<std::string> listed;
    for (const ShelfBook& book : *books) listed.push_back(describe(book));
    EXPECT_EQ(listed, expected);

    // And it goes on as a shelf of this version.
    auto saved = (*shelf)->save_place(4, {"/book/5/1.html", "第一章", 1, 12, 10}, 1717000400000);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved);
    auto first = (*shelf)->books();
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->empty());
    EXPECT_EQ(first->front().id, 4);
}

}  // namespace
}  // namespace vardelle::shelf
