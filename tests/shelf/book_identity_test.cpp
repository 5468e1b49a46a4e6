#include "shelf/book_identity.h"

#include <gtest/gtest.h>

#include <vector>

namespace vardelle::shelf {
namespace {

TEST(BookIdentity, TellsBooksApartByWhatTheyNameOfThemselves) {
    book::BookInfo ours{"雾港夜航", "林澈", "悬疑", "http://old.example/book/1/", "urn:uuid:1", {}};
    book::BookInfo moved_host = ours;
    moved_host.source = "https://new.example/book/1/";
    // Our books by their book page, whatever the host; then an EPUB's identifier.
    EXPECT_EQ(file_identity(ours), "source:/book/1/");
    EXPECT_EQ(file_identity(moved_host), file_identity(ours));
    book::BookInfo epub{"别的书", "某人", "", "", "urn:isbn:978", {{"一", ""}}};
    EXPECT_EQ(file_identity(epub), "epub:urn:isbn:978");
    EXPECT_EQ(online_identity("http://www.example/book/1/"), "/book/1/");

    // Other files by their title, author and chapter names, and nothing else.
    book::BookInfo text{"旧书", "无名", "", "", "", {{"第一章", ""}, {"第二章", ""}}};
    book::BookInfo same = text;
    book::BookInfo renamed_chapter = text;
    renamed_chapter.chapters[1].name = "第二章 改";
    book::BookInfo shifted{"旧书", "无名", "", "", "", {{"第一章第", ""}, {"二章", ""}}};
    EXPECT_EQ(file_identity(text), file_identity(same));
    EXPECT_NE(file_identity(text), file_identity(renamed_chapter));
    EXPECT_NE(file_identity(text), file_identity(shifted));
    EXPECT_TRUE(file_identity(text).starts_with("content:"));
}

// A file from elsewhere whose title is only its file's name is the same book under any
// name; two such books with the same chapter names and no author are still two. Shelves
// kept it by its title too once: that identity is offered as a former one.
TEST(BookIdentity, AFileNamedOnlyByItsFileNameKeepsItsIdentityWhenRenamed) {
    book::BookInfo named{"旧书", "", "", "", "", {{"第1部分", ""}, {"第2部分", ""}}};
    named.title_from_file_name = true;
    named.file_bytes = 65000;
    book::BookInfo renamed = named;
    renamed.title = "改了名的旧书";
    book::BookInfo other_book = named;
    other_book.file_bytes = 64000;
    EXPECT_EQ(file_identity(renamed), file_identity(named));
    EXPECT_NE(file_identity(other_book), file_identity(named));

    book::BookInfo as_once_kept = named;
    as_once_kept.title_from_file_name = false;
    EXPECT_EQ(former_file_identities(named), std::vector<std::string>{file_identity(as_once_kept)});
    // A book that names itself has no former identity.
    EXPECT_TRUE(former_file_identities(as_once_kept).empty());
    // A file that names its book page is that online book.
    const ShelfBook downloaded =
        file_book(book::BookInfo{"书", "", "", "http://x/book/2/", "", {}}, "/home/a/书.txt");
    EXPECT_EQ(downloaded.kind, BookKind::online);
    EXPECT_EQ(downloaded.identity, "/book/2/");
    EXPECT_EQ(downloaded.path, "/home/a/书.txt");
    EXPECT_EQ(file_book(named, "/home/a/旧书.txt").kind, BookKind::file);
}

TEST(ChapterOfPlace, FindsTheChapterByItsKeyBeforeItsNumber) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        Place place;
        int row;
    };
    const Case cases[] = {
        {"in its place", {"a", "b", "c"}, {"b", "b", 2, 3, 0}, 1},
        {"chapters inserted before it", {"x", "y", "a", "b", "c"}, {"b", "b", 2, 3, 0}, 3},
        {"chapters removed before it", {"c"}, {"c", "c", 3, 3, 0}, 0},
        {"an address at another host",
         {"http://new.example/1.html", "http://new.example/2.html"},
         {"http://old.example/2.html", "第二章", 2, 2, 0},
         1},
        {"a name met twice: the one nearest its number", {"序", "a", "序", "b", "序"}, {"序", "序", 4, 5, 0}, 2},
        {"a key met nowhere: its number", {"a", "b", "c", "d"}, {"gone", "gone", 3, 4, 0}, 2},
        {"a number past the end: the last", {"a", "b"}, {"gone", "gone", 9, 9, 0}, 1},
        {"an empty list", {}, {"a", "a", 1, 1, 0}, -1},
    };
    for (const Case& c : cases) {
        const int row = chapter_of_place(
            static_cast<int>(c.keys.size()),
            [&](int at) { return c.keys[static_cast<std::size_t>(at)]; }, c.place);
        EXPECT_EQ(row, c.row) << c.what;
    }
}

}  // namespace
}  // namespace vardelle::shelf
