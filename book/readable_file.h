#pragma once
// A book file opened for reading, whatever its format, or why it cannot be: a missing
// file, one that may not be read, a folder or a device are told apart here, once for
// every reader.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/expected.h"
#include "base/file_descriptor.h"
#include "book/book_source.h"

namespace vardelle::book {

struct ReadableFile {
    base::FileDescriptor descriptor;
    std::uint64_t size = 0;  // as the file system says; 0 for many files of /proc
};

// Opens a regular file for reading. Never waits: a named pipe is not a book.
base::Expected<ReadableFile, OpenError> open_readable_file(const std::filesystem::path& file);

// Reads up to `size` bytes at `offset`, going on after short reads and interruptions:
// how many (fewer only at the end of the file), or the errno.
base::Expected<std::size_t, int> read_at(int descriptor, std::uint64_t offset, char* into,
                                         std::size_t size);

}  // namespace vardelle::book
