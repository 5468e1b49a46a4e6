// What the chapter store keeps and answers: chapters kept, read back and replaced, the
// catalogue with its time, which chapters of a book are kept, a book removed, the order
// books were read in, and the size limit.
#include "store/chapter_store.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/store/store_testing.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace vardelle::store {
namespace {

namespace fs = std::filesystem;
using test_support::chapter_text;
using test_support::RawDatabase;

std::unique_ptr<ChapterStore> open_or_fail(const fs::path& file, const StoreOptions& options = {}) {
    auto store = ChapterStore::open(file, options);
    if (!store) {
        ADD_FAILURE() << store.error().message();
        return nullptr;
    }
    return std::move(*store);
}

std::optional<std::string> read_back(ChapterStore& store, const std::string& book,
                                     const std::string& chapter) {
    auto text = store.chapter(book, chapter);
    if (!text) {
        ADD_FAILURE() << text.error().message();
        return std::nullopt;
    }
    return *text;
}

void keep_or_fail(ChapterStore& store, const std::string& book, const std::string& chapter,
                  const std::string& text) {
    auto kept = store.keep_chapter(book, chapter, text);
    if (!kept) ADD_FAILURE() << kept.error().message();
}

std::vector<std::string> book_keys(const ChapterStore& store) {
    auto books = store.books();
    if (!books) {
        ADD_FAILURE() << books.error().message();
        return {};
    }
    std::vector<std::string> keys;
    for (const StoredBook& book : *books) keys.push_back(book.key);
    return keys;
}

// Bytes that deflate cannot shrink, so that a chapter's size on disk is known.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

using test::Environment;

// --- Chapters ---

// Any text comes back byte for byte, whether deflate shrinks it or not; a chapter kept
// again replaces the old text; a chapter is its book's only.
TEST(ChapterStore, KeepsReadsAndReplacesChapters) {
    const test::TempFolder folder;
    auto store = open_or_fail(folder / "cache" / "vardelle-reader" / "chapters.sqlite3");
    ASSERT_TRUE(store);
    struct Case {
        const char* name;
        std::string book;
        std::string chapter;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"Chinese text", "/book/3/", "/book/3/17.html",
         chapter_text("/book/3/", "/book/3/17.html", 1)},
        {"GBK bytes with a zero byte", "/book/3/", "/book/3/18.html",
         std::string("\xb5\xda\0\xd5\xc2", 5)},
        {"empty", "/book/3/", "/book/3/19.html", ""},
        {"incompressible, kept as it is", "/book/4/", "/book/4/1.html", noise(70000, 1)},
        {"the same key in another book", "/book/4/", "/book/3/17.html", "另一本书的同名章节"},
        {"long", "/book/4/", "/book/4/2.html", std::string(3 << 20, 'x') + "尾"},
    };
    for (const Case& c : cases) keep_or_fail(*store, c.book, c.chapter, c.text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto back = read_back(*store, c.book, c.chapter);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == c.text) << back->size() << " bytes back of " << c.text.size();
    }

    EXPECT_EQ(read_back(*store, "/book/3/", "/book/3/20.html"), std::nullopt);
    EXPECT_EQ(read_back(*store, "/book/5/", "/book/3/17.html"), std::nullopt);

    // Fetched again: the new text replaces the old, the rest stay.
    const std::string again = chapter_text("/book/3/", "/book/3/17.html", 2);
    keep_or_fail(*store, "/book/3/", "/book/3/17.html", again);
    EXPECT_EQ(read_back(*store, "/book/3/", "/book/3/17.html"), again);
    EXPECT_EQ(read_back(*store, "/book/4/", "/book/3/17.html"), "另一本书的同名章节");
    RawDatabase raw(store->file());
    EXPECT_EQ(raw.query("SELECT count(*) FROM chapters"), std::to_string(cases.size()));
}

// Chapter text is kept deflated: the store is far smaller than the text it holds.
TEST(ChapterStore, KeepsTextDeflated) {
    const test::TempFolder folder;
    auto store = open_or_fail(folder / "chapters.sqlite3");
    ASSERT_TRUE(store);
    std::size_t text_bytes = 0;
    StoreChanges changes;
    for (int n = 1; n <= 200; ++n) {
        const std::string chapter = "/book/1/" + std::to_string(n) + ".html";
        changes.chapters.push_back({"/book/1/", chapter, chapter_text("/book/1/", chapter, 1)});
        text_bytes += changes.chapters.back().text.size();
    }
    ASSERT_TRUE(store->write(changes));
    RawDatabase raw(store->file());
    const std::int64_t stored = std::stoll(raw.query("SELECT sum(length(body)) FROM chapters"));
    EXPECT_LT(stored * 2, static_cast<std::int64_t>(text_bytes));
    const auto used = store->usage();
    ASSERT_TRUE(used);
    EXPECT_LT(*used * 2, static_cast<std::int64_t>(text_bytes));
}

// A body that no longer reads back as the text kept (a flipped bit, a cut) is not answered:
// the chapter counts as not kept, and is forgotten so that it is fetched again.
TEST(ChapterStore, AnswersNoTextForABodyThatDoesNotReadBackWhole) {
    const test::TempFolder folder;
    auto store = open_or_fail(folder / "chapters.sqlite3");
    ASSERT_TRUE(store);
    struct Case {
        const char* name;
        std::string text;
        const char* damage;  // SQL run on the chapter's row
    };
    const Case cases[] = {
        {"a byte of the deflated body changed", chapter_text("b", "c", 1),
         "UPDATE chapters SET body = substr(body, 1, 200) || x'00' || substr(body, 202)"},
        {"the deflated body cut short", chapter_text("b", "c", 2),
         "UPDATE chapters SET body = substr(body, 1, length(body) - 10)"},
        {"a byte of a body kept as it is changed", noise(5000, 7),
         "UPDATE chapters SET body = x'00' || substr(body, 2)"},
        {"a size beyond any chapter", chapter_text("b", "c", 3),
         "UPDATE chapters SET text_size = 1 << 40"},
        {"an unknown packing", chapter_text("b", "c", 4), "UPDATE chapters SET packing = 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keep_or_fail(*store, "b", "c", c.text);
        ASSERT_EQ(read_back(*store, "b", "c"), c.text);
        {
            RawDatabase raw(store->file());
            ASSERT_EQ(raw.exec(c.damage), "");
        }
        EXPECT_EQ(read_back(*store, "b", "c"), std::nullopt);
        const auto kept = store->kept_chapters("b");
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->keys.empty());
    }
}

// --- Catalogues and kept chapters ---

TEST(ChapterStore, KeepsEachBooksCatalogueWithItsTime) {
    const test::TempFolder folder;
    auto store = open_or_fail(folder / "chapters.sqlite3");
    ASSERT_TRUE(store);
    const auto describe = [](const std::optional<Catalogue>& catalogue) {
        if (!catalogue) return std::string("none");
        std::string text = std::to_string(catalogue->fetched_at_ms) + ":";
        for (const CatalogueChapter& chapter : catalogue->chapters) {
            text += " [" + chapter.name + "|" + chapter.address + "]";
        }
        return text;
    };
    const auto read = [&](const std::string& book) {
        auto catalogue = store->catalogue(book);
        if (!catalogue) {
            ADD_FAILURE() << catalogue.error().message();
            return std::string("error");
        }
        return describe(*catalogue);
    };

    EXPECT_EQ(read("/book/3/"), "none");
    const Catalogue first{{{"第1章 雾中的灯", "/book/3/1.html"},
                           {"第2章 退潮之前", "/book/3/2.html"},
                           {"第2章 退潮之前", "/book/3/2.html"},
                           {"", "/book/3/3.html"}},
                          1717000000123};
    ASSERT_TRUE(store->put_catalogue("/book/3/", first));
    EXPECT_EQ(read("/book/3/"), describe(first));

    // Fetched again: the new list replaces the old one whole, shorter or not.
    const Catalogue second{{{"第1章 雾中的灯（修订）", "/book/3/1.html"}}, 1717000999000};
    ASSERT_TRUE(store->put_catalogue("/book/3/", second));
    EXPECT_EQ(read("/book/3/"), describe(second));

    // An empty list is a list still, and another book's is its own.
    ASSERT_TRUE(store->put_catalogue("/book/4/", Catalogue{{}, 5}));
    EXPECT_EQ(read("/book/4/"), "5:");
    EXPECT_EQ(read("/book/3/"), describe(second));
    // A book whose chapters are kept but whose list never was has none.
    keep_or_fail(*store, "/book/5/", "/book/5/1.html", "正文");
    EXPECT_EQ(read("/book/5/"), "none");
}

TEST(ChapterStore, TellsWhichChaptersOfABookAreKept) {
    const test::TempFolder folder;
    auto store = open_or_fail(folder / "chapters.sqlite3");
    ASSERT_TRUE(store);
    Catalogue catalogue;
    catalogue.fetched_at_ms = 1;
    for (int n = 1; n <= 12; ++n) {
        catalogue.chapters.push_back(
            {"第" + std::to_string(n) + "章",
             "http://www.example.test/book/3/" + std::to_string(n) + ".html"});
    }
    ASSERT_TRUE(store->put_catalogue("/book/3/", catalogue));
    for (const int n : {12, 2, 3, 10}) {
        keep_or_fail(*store, "/book/3/", "/book/3/" + std::to_string(n) + ".html", "正文");
    }
    keep_or_fail(*store, "/book/4/", "/book/3/5.html", "另一本书");

    const auto kept = store->kept_chapters("/book/3/");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->keys, (std::vector<std::string>{"/book/3/10.html", "/book/3/12.html",
                                                    "/book/3/2.html", "/book/3/3.html"}));
    EXPECT_TRUE(kept->contains("/book/3/2.html"));
    EXPECT_FALSE(kept->contains("/book/3/5.html"));
    const std::vector<bool> expected = {false, true,  true,  false, false, false,
                                        false, false, false, true,  false, true};
    EXPECT_EQ(kept->in_order_of(catalogue.chapters), expected);

    const auto none = store->kept_chapters("/book/9/");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->keys.empty());
}

// A book taken off the shelf loses everything kept of it, and the pages it held go back to
// the filesystem; other books keep theirs.
TEST(ChapterStore, RemovingABookForgetsItsChaptersAndCatalogue) {
    const test::TempFolder folder;
    const fs::path file = folder / "chapters.sqlite3";
    auto store = open_or_fail(file);
    ASSERT_TRUE(store);
    StoreChanges changes;
    for (int n = 1; n <= 300; ++n) {
        changes.chapters.push_back(
            {"/book/1/", "/book/1/" + std::to_string(n) + ".html", noise(9000, n)});
    }
    changes.chapters.push_back({"/book/2/", "/book/2/1.html", "留下"});
    changes.catalogues.push_back({"/book/1/", Catalogue{{{"第1章", "/book/1/1.html"}}, 9}});
    changes.touched_books = {"/book/1/", "/book/2/"};
    ASSERT_TRUE(store->write(changes));
    const auto full = store->usage();
    ASSERT_TRUE(full);

    ASSERT_TRUE(store->remove_book("/book/1/"));
    ASSERT_TRUE(store->remove_book("/book/never-kept/"));
    EXPECT_EQ(book_keys(*store), std::vector<std::string>{"/book/2/"});
    EXPECT_EQ(read_back(*store, "/book/1/", "/book/1/1.html"), std::nullopt);
    auto catalogue = store->catalogue("/book/1/");
    ASSERT_TRUE(catalogue);
    EXPECT_FALSE(*catalogue);
    EXPECT_EQ(read_back(*store, "/book/2/", "/book/2/1.html"), "留下");

    const auto emptied = store->usage();
    ASSERT_TRUE(emptied);
    EXPECT_LT(*emptied, *full / 10);
    RawDatabase raw(file);
    EXPECT_EQ(raw.query("SELECT count(*) FROM catalogue"), "0");
    EXPECT_EQ(raw.query("PRAGMA freelist_count"), "0");
    ASSERT_EQ(raw.query("PRAGMA wal_checkpoint(TRUNCATE)"), "0");
    EXPECT_LT(static_cast<std::int64_t>(fs::file_size(file)), *full / 10);
}

// --- The order books were read in ---

// Books are listed read longest ago first; a touch makes a book the latest, and a book
// that comes with its first chapter is the latest too. A clock set back since (a time
// kept ahead of the clock) does not make the book read now the oldest.
TEST(ChapterStore, OrdersBooksByWhenTheyWereLastRead) {
    const test::TempFolder folder;
    auto store = open_or_fail(folder / "chapters.sqlite3");
    ASSERT_TRUE(store);
    for (const char* book : {"/a/", "/b/", "/c/"}) keep_or_fail(*store, book, "/1", "x");
    EXPECT_EQ(book_keys(*store), (std::vector<std::string>{"/a/", "/b/", "/c/"}));
    ASSERT_TRUE(store->touch("/a/"));
    EXPECT_EQ(book_keys(*store), (std::vector<std::string>{"/b/", "/c/", "/a/"}));
    // Keeping a chapter is not reading the book.
    keep_or_fail(*store, "/b/", "/2", "y");
    EXPECT_EQ(book_keys(*store), (std::vector<std::string>{"/b/", "/c/", "/a/"}));
    // A touch of a book not kept yet adds it.
    ASSERT_TRUE(store->touch("/d/"));
    EXPECT_EQ(book_keys(*store), (std::vector<std::string>{"/b/", "/c/", "/a/", "/d/"}));

    {
        RawDatabase raw(store->file());
        const std::int64_t a_year_ahead =
            std::chrono::duration_cast<std::chrono::milliseconds>(
                (std::chrono::system_clock::now() + std::chrono::hours(24 * 365))
                    .time_since_epoch())
                .count();
        ASSERT_EQ(raw.exec("UPDATE books SET read_at = " + std::to_string(a_year_ahead) +
                           " WHERE book_key = '/a/'"),
                  "");
    }
    ASSERT_TRUE(store->touch("/b/"));
    keep_or_fail(*store, "/e/", "/1", "z");
    EXPECT_EQ(book_keys(*store), (std::vector<std::string>{"/c/", "/d/", "/a/", "/b/", "/e/"}));

    auto books = store->books();
    ASSERT_TRUE(books);
    ASSERT_EQ(books->size(), 5u);
    const StoredBook& b = (*books)[3];
    EXPECT_EQ(b.chapters, 2);
    EXPECT_EQ(b.stored_bytes, 2);  // "x" and "y", too short to deflate
    EXPECT_EQ((*books)[1].chapters, 0);
}

// --- The size limit ---

// Over its limit the store lets the chapters of the books read longest ago go first, those
// kept longest ago first within a book, down to the mark below the limit; the book being
// read keeps all of its chapters, even when it is the one read longest ago.
TEST(ChapterStore, TrimsTheBooksReadLongestAgoAndNeverTheBookBeingRead) {
    const test::TempFolder folder;
    auto store = open_or_fail(folder / "chapters.sqlite3");
    ASSERT_TRUE(store);
    constexpr int kChapters = 40;
    constexpr std::size_t kChapterBytes = 8000;
    // Read in this order: the book being read longest ago of all.
    const std::vector<std::string> books = {"/reading/", "/old/", "/middle/", "/new/"};
    for (const std::string& book : books) {
        StoreChanges changes;
        for (int n = 1; n <= kChapters; ++n) {
            changes.chapters.push_back({book, book + std::to_string(n), noise(kChapterBytes, n)});
        }
        changes.touched_books.push_back(book);
        ASSERT_TRUE(store->write(changes));
    }
    const auto full = store->usage();
    ASSERT_TRUE(full);

    // Room for about two and a half books: the old one goes, and half the middle one.
    const std::int64_t limit = *full * 10 / 16 * 100 / ChapterStore::kTrimToPercent;
    auto trimmed = store->enforce_limit(limit, "/reading/");
    ASSERT_TRUE(trimmed) << trimmed.error().message();
    EXPECT_TRUE(trimmed->within);
    EXPECT_EQ(trimmed->bytes_before, *full);
    EXPECT_LE(trimmed->bytes_after, limit / 100 * ChapterStore::kTrimToPercent);
    const auto used = store->usage();
    ASSERT_TRUE(used);
    EXPECT_EQ(trimmed->bytes_after, *used);

    const auto kept_of = [&](const std::string& book) {
        auto kept = store->kept_chapters(book);
        return kept ? static_cast<int>(kept->keys.size()) : -1;
    };
    EXPECT_EQ(kept_of("/reading/"), kChapters);
    EXPECT_EQ(kept_of("/old/"), 0);
    EXPECT_EQ(kept_of("/new/"), kChapters);
    const int middle = kept_of("/middle/");
    EXPECT_GT(middle, 0);
    EXPECT_LT(middle, kChapters);
    EXPECT_EQ(trimmed->chapters_removed, kChapters + (kChapters - middle));
    // The middle book's latest chapters are the ones left.
    for (int n = 1; n <= kChapters; ++n) {
        const bool left = n > kChapters - middle;
        EXPECT_EQ(read_back(*store, "/middle/", "/middle/" + std::to_string(n)).has_value(), left)
            << n;
    }
    // The books stay listed: their time and catalogue are kept, only their chapters went.
    EXPECT_EQ(book_keys(*store), books);

    // Within the limit already: nothing goes.
    auto again = store->enforce_limit(limit, "/reading/");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->chapters_removed, 0);
    EXPECT_TRUE(again->within);

    // A limit that only the book being read is over: everything else goes, it stays.
    auto tight = store->enforce_limit(1, "/reading/");
    ASSERT_TRUE(tight);
    EXPECT_FALSE(tight->within);
    EXPECT_EQ(kept_of("/reading/"), kChapters);
    EXPECT_EQ(kept_of("/middle/"), 0);
    EXPECT_EQ(kept_of("/new/"), 0);
    EXPECT_EQ(read_back(*store, "/reading/", "/reading/1"), noise(kChapterBytes, 1));
}

// A trim can be taken in steps (the service answers reads in between): each step removes
// at most the chapters it was given, in the same order a whole trim would.
TEST(ChapterStore, TrimsInStepsWhenAskedTo) {
    const test::TempFolder folder;
    auto store = open_or_fail(folder / "chapters.sqlite3");
    ASSERT_TRUE(store);
    for (const std::string book : {"/a/", "/b/"}) {
        StoreChanges changes;
        for (int n = 1; n <= 30; ++n)
            changes.chapters.push_back({book, std::to_string(n), noise(6000, n)});
        changes.touched_books.push_back(book);
        ASSERT_TRUE(store->write(changes));
    }
    const auto full = store->usage();
    ASSERT_TRUE(full);
    const std::int64_t limit = *full / 2;
    int steps = 0;
    std::int64_t removed = 0;
    for (;; ++steps) {
        ASSERT_LT(steps, 100);
        auto step = store->enforce_limit(limit, "", 7);
        ASSERT_TRUE(step);
        EXPECT_LE(step->chapters_removed, 7);
        removed += step->chapters_removed;
        if (step->within) break;
    }
    EXPECT_GE(steps, 3);
    auto kept_a = store->kept_chapters("/a/");
    auto kept_b = store->kept_chapters("/b/");
    ASSERT_TRUE(kept_a && kept_b);
    EXPECT_EQ(static_cast<std::int64_t>(60 - kept_a->keys.size() - kept_b->keys.size()), removed);
    // /a/ was read first, so it went first.
    EXPECT_LT(kept_a->keys.size(), kept_b->keys.size());
    const auto used = store->usage();
    ASSERT_TRUE(used);
    EXPECT_LE(*used, limit / 100 * ChapterStore::kTrimToPercent);
}

// --- Keys and where the store lives ---

TEST(AddressKey, IsTheAddressWithoutSchemeAndHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://www.vardelle.example/book/3/17.html", "/book/3/17.html"},
        {"https://127.0.0.1:8080/book/3/", "/book/3/"},
        {"http://www.vardelle.example", "/"},
        {"/book/3/17.html", "/book/3/17.html"},
        {"", ""},
    };
    for (const auto& [address, key] : cases) EXPECT_EQ(address_key(address), key) << address;
}

TEST(DefaultChapterStoreFile, FollowsXdgCacheHomeElseHome) {
    const Environment restore({"XDG_CACHE_HOME", "HOME"});
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path account_home = entry->pw_dir;
    const fs::path tail = fs::path("vardelle-reader") / "chapters.sqlite3";
    struct Case {
        const char* xdg_cache_home;
        const char* home;
        fs::path expected;
    };
    const Case cases[] = {
        {"/srv/cache", "/home/ren", "/srv/cache" / tail},
        {"relative/cache", "/home/ren", "/home/ren/.cache" / tail},
        {"", "/home/ren", "/home/ren/.cache" / tail},
        {nullptr, "/home/ren", "/home/ren/.cache" / tail},
        {nullptr, nullptr, account_home / ".cache" / tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg_cache_home ? c.xdg_cache_home : "(unset)") + " / " +
                     (c.home ? c.home : "(unset)"));
        Environment::set("XDG_CACHE_HOME", c.xdg_cache_home);
        Environment::set("HOME", c.home);
        EXPECT_EQ(default_chapter_store_file(), c.expected);
    }
}

}  // namespace
}  // namespace vardelle::store
