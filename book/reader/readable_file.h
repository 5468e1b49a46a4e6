#pragma once
// A book file opened for reading, whatever its format, or why it cannot be: a missing
// file, one that may not be read, a folder or a device are told apart here, once for
// every reader.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/expected.h"
#include "base/file_descriptor.h"
#include "book/reader/book_source.h"

namespace vardelle::book {

struct ReadableFile {
    base::FileDescriptor descriptor;
    std::uint64_t size = 0;  // as the file system says; 0 for many files of /proc
};

// Opens a regular file for reading. Never waits: a named pipe is not a book.
base::Expected<ReadableFile, OpenError> open_readable_file(const std::filesystem::path& file);

// A book's title as BookInfo promises it: the one the book gives, else the file's name
// without its extension, else 未命名.
std::string book_title(std::string given, const std::filesystem::path& file);

}  // namespace vardelle::book
