#pragma once
// The sample site's 20,000-chapter book written as a book file, as a whole-book download
// writes it: each chapter's text as the online reader shows it (paragraphs indented by
// four spaces, CR LF after each).

#include <filesystem>
#include <functional>
#include <string>

#include "book/writer/book_file.h"

namespace vardelle::bench {

inline constexpr int kSampleBookChapters = 20000;

struct SampleBookFormat {
    const char* name;
    book::BookFormat format;
};
inline constexpr SampleBookFormat kSampleBookFormats[] = {{"TXT UTF-8", book::BookFormat::txt_utf8},
                                                          {"TXT GBK", book::BookFormat::txt_gbk},
                                                          {"EPUB", book::BookFormat::epub}};

// Changes chapter `chapter`'s text (UTF-8, from 1) before it is written: words planted
// where a benchmark wants them.
using ChapterEdit = std::function<void(int chapter, std::string& text)>;

// Writes the book to `target`, each chapter through `edit` when given; the reason when that
// fails, empty otherwise.
std::string write_sample_book(const std::filesystem::path& target, book::BookFormat format,
                              const ChapterEdit& edit = {});

}  // namespace vardelle::bench
