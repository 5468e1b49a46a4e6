#pragma once
// What a whole book is written as, and the header it starts with: all a window needs to
// ask for a book file, without the writer.

#include <string>

namespace vardelle::book {

enum class BookFormat { txt_utf8, txt_gbk, epub };

// GBK text, as the details window shows it.
struct BookHeader {
    std::string title;
    std::string author;
    std::string genre;
    // The book page's address the book was downloaded from, recorded in the file so that
    // it can be brought up to date; empty when there is none to record.
    std::string source;
};

}  // namespace vardelle::book
