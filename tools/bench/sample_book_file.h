#pragma once
// The sample site's 20,000-chapter book written as a book file, as a whole-book download
// writes it: each chapter's text as the online reader shows it (paragraphs indented by
// four spaces, CR LF after each).

#include <filesystem>
#include <string>

#include "book/writer/book_file.h"

namespace vardelle::bench {

inline constexpr int kSampleBookChapters = 20000;

// Writes the book to `target`; the reason when that fails, empty otherwise.
std::string write_sample_book(const std::filesystem::path& target, book::BookFormat format);

}  // namespace vardelle::bench
