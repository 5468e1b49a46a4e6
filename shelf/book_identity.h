#pragma once
// What tells a book apart on the shelf, whatever its title, file name or folder: an
// online book by its book page's address without the host (the site may change hosts);
// a file by what it names of itself: the book page of our own downloads, else an EPUB's
// unique identifier, else a fingerprint of its title, author and chapter names (for a book
// whose title is only its file's name, its author, chapter names and size instead, so that
// renaming the file does not make it another book). A file moved or renamed is so found
// again once it is opened from its new place; one of ours brought up to date keeps its
// identity, and one that comes to name its source keeps its row.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "book/reader/book_source.h"
#include "shelf/shelf.h"

namespace vardelle::shelf {

std::string online_identity(std::string_view book_address);
std::string file_identity(const book::BookInfo& info);
// What earlier versions of the program knew the same file by, when it differs: a row kept
// under one of these is the book's.
std::vector<std::string> former_file_identities(const book::BookInfo& info);

// The file at `path` (absolute) as the shelf keeps it, unread: its texts, source, identity
// and chapter count. A file that names its book page is that online book, with a file: the
// same row as the book read online.
ShelfBook file_book(const book::BookInfo& info, std::string path);

// A chapter's key in a place: its address where the book records one, else its name.
std::string chapter_key(std::string_view name, std::string_view address);

// The row (0-based, of `count`) that `place` points at: the chapter of its key (an
// address compared without its host), the one nearest the kept number when the key is
// met more than once; the kept number when the key is met nowhere (chapters renamed);
// -1 for an empty list.
int chapter_of_place(int count, const std::function<std::string(int row)>& key_of_row,
                     const Place& place);

}  // namespace vardelle::shelf
