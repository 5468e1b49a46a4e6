// Store files the program cannot use as they are (damaged, a newer program's, in a folder
// that may not be written), the modes of what it makes, and its journal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/chapter_store.h"
#include "tests/store/store_testing.h"
#include "tests/support/temp_folder.h"

namespace vardelle::store {
namespace {

namespace fs = std::filesystem;
using test_support::AsAnotherAccount;
using test_support::chapter_text;
using test_support::file_bytes;
using test_support::RawDatabase;
using test_support::write_bytes;

std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// A store holding `count` chapters of one book, closed.
void make_store(const fs::path& file, int count) {
    auto store = ChapterStore::open(file);
    ASSERT_TRUE(store) << store.error().message();
    for (int n = 1; n <= count; ++n) {
        const std::string chapter = "/book/1/" + std::to_string(n) + ".html";
        ASSERT_TRUE(
            (*store)->keep_chapter("/book/1/", chapter, chapter_text("/book/1/", chapter, 1)));
    }
}

std::vector<fs::path> entries_starting(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// A damaged store is moved aside untouched, a new empty one is begun, and one line says
// which file, where it went and why.
TEST(DamagedChapterStore, IsSetAsideAndBegunAnew) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"not a database", [](const fs::path& file) { write_bytes(file, garbage(16384, 1)); }},
        {"pages overwritten",
         [](const fs::path& file) {
             make_store(file, 200);
             std::string bytes = file_bytes(file);
             ASSERT_GT(bytes.size(), 16u * 4096);
             const std::string noise = garbage(bytes.size() - 4 * 4096, 2);
             bytes.replace(2 * 4096, noise.size(), noise);
             write_bytes(file, bytes);
         }},
        {"another program's tables",
         [](const fs::path& file) {
             RawDatabase raw(file);
             ASSERT_EQ(raw.exec("CREATE TABLE notes (text TEXT)"), "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempFolder folder;
        const fs::path file = folder / "chapters.sqlite3";
        c.make(file);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string original = file_bytes(file);

        auto store = ChapterStore::open(file);
        ASSERT_TRUE(store) << store.error().message();
        std::vector<fs::path> asides;
        for (const fs::path& moved : entries_starting(folder.path(), "chapters.sqlite3.damaged-")) {
            const std::string name = moved.filename().string();
            if (!name.ends_with("-wal") && !name.ends_with("-shm")) asides.push_back(moved);
        }
        ASSERT_EQ(asides.size(), 1u);
        EXPECT_TRUE(file_bytes(asides[0]) == original) << "the file set aside was changed";

        ASSERT_TRUE((*store)->notice());
        const std::string& notice = *(*store)->notice();
        EXPECT_EQ(notice.rfind("章节缓存文件 " + file.string() + " 已损坏（", 0), 0u) << notice;
        EXPECT_NE(notice.find("），已改名为 " + asides[0].string() + " 保留，新建了空缓存"),
                  std::string::npos)
            << notice;
        EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;

        // The new store works, and opening it again tells nothing.
        ASSERT_TRUE((*store)->keep_chapter("/book/2/", "/book/2/1.html", "新的"));
        store->reset();
        auto again = ChapterStore::open(file);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_FALSE((*again)->notice());
        auto text = (*again)->chapter("/book/2/", "/book/2/1.html");
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, "新的");
    }
}

// A store a newer version of the program made is neither used nor changed.
TEST(NewerChapterStore, IsLeftAloneAndSaysSo) {
    const test::TempFolder folder;
    const fs::path file = folder / "chapters.sqlite3";
    make_store(file, 3);
    {
        RawDatabase raw(file);
        ASSERT_EQ(raw.exec("PRAGMA user_version = " + std::to_string(kChapterStoreVersion + 1)),
                  "");
    }
    const std::string original = file_bytes(file);
    for (const Create create : {Create::never, Create::if_missing}) {
        StoreOptions options;
        options.create = create;
        auto store = ChapterStore::open(file, options);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind, StoreError::Kind::newer);
        const std::string message = store.error().message();
        EXPECT_EQ(message, "章节缓存文件 " + file.string() + " 来自更新版本的程序（数据版本 " +
                               std::to_string(kChapterStoreVersion + 1) +
                               "），本程序不改动它；这次运行不缓存章节");
    }
    EXPECT_TRUE(file_bytes(file) == original);
    EXPECT_TRUE(entries_starting(folder.path(), "chapters.sqlite3.").empty());
}

// A cache folder that may not be written: the error says so by its kind, nothing is made,
// nothing crashes, whether the store is there already or not.
TEST(UnwritableChapterStore, AnswersUnwritable) {
    struct Case {
        const char* name;
        bool with_store;
    };
    for (const Case& c : {Case{"no store yet", false}, Case{"a store made before", true}}) {
        SCOPED_TRACE(c.name);
        const test::TempFolder folder;
        fs::permissions(folder.path(), fs::perms(0755));
        const fs::path cache = folder / "cache";
        fs::create_directory(cache);
        const fs::path file = cache / "vardelle-reader" / "chapters.sqlite3";
        if (c.with_store) {
            make_store(file, 2);
            fs::permissions(file, fs::perms(0644));
            fs::permissions(file.parent_path(), fs::perms(0555));
        } else {
            fs::permissions(cache, fs::perms(0555));
        }
        std::vector<fs::path> before;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
            before.push_back(entry.path());
        {
            const AsAnotherAccount account;
            ASSERT_TRUE(account.ok());
            auto store = ChapterStore::open(file);
            ASSERT_FALSE(store);
            EXPECT_EQ(store.error().kind, StoreError::Kind::unwritable) << store.error().message();
            EXPECT_EQ(store.error().message().rfind(
                          "无法使用章节缓存文件 " + file.string() + "：无法写入（", 0),
                      0u)
                << store.error().message();
        }
        std::vector<fs::path> after;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
            after.push_back(entry.path());
        EXPECT_EQ(after, before);
    }
}

// What the store reads is the account's own: the folder it makes is 0700, the store 0600.
TEST(ChapterStoreModes, AreTheAccountsOwn) {
    const mode_t old_umask = ::umask(022);
    const test::TempFolder folder;
    const fs::path file = folder / "cache" / "vardelle-reader" / "chapters.sqlite3";
    make_store(file, 1);
    const auto mode = [](const fs::path& path) {
        return static_cast<int>(fs::status(path).permissions() & fs::perms::all);
    };
    EXPECT_EQ(mode(file.parent_path()), 0700);
    EXPECT_EQ(mode(file), 0600);
    ::umask(old_umask);
}

// WAL where it works, the rollback journal where the VFS has no shared memory; either way
// a new store has its own page size and gives freed pages back (incremental vacuum), which
// SQLite allows only for a new file before it is first read.
TEST(ChapterStoreJournal, GivesFreedPagesBackInEitherJournal) {
    for (const auto& [vfs, journal] : {std::pair{"", "wal"}, std::pair{"unix-dotfile", "delete"}}) {
        SCOPED_TRACE(journal);
        const test::TempFolder folder;
        const fs::path file = folder / "chapters.sqlite3";
        StoreOptions options;
        options.vfs = vfs;
        auto store = ChapterStore::open(file, options);
        ASSERT_TRUE(store) << store.error().message();
        EXPECT_EQ((*store)->journal_mode(), journal);
        StoreChanges changes;
        for (int n = 0; n < 100; ++n)
            changes.chapters.push_back({"/b/", std::to_string(n), garbage(9000, n)});
        ASSERT_TRUE((*store)->write(changes));
        ASSERT_TRUE((*store)->remove_book("/b/"));
        store->reset();
        RawDatabase raw(file);
        EXPECT_EQ(raw.query("PRAGMA auto_vacuum"), "2");
        EXPECT_EQ(raw.query("PRAGMA page_size"), std::to_string(ChapterStore::kPageSize));
        EXPECT_EQ(raw.query("PRAGMA freelist_count"), "0");
        EXPECT_LT(std::stoll(raw.query("PRAGMA page_count")), 20);
    }
}

}  // namespace
}  // namespace vardelle::store
