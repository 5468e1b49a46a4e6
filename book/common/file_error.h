#pragma once
// Why a step on a book file failed, ready to show: the action, the file and the system's
// reason, for instance: cannot write "/home/a/book.txt": No space left on device.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace vardelle::book {

struct FileError {
    std::string action;  // "cannot write", "cannot replace", "cannot read", …
    std::filesystem::path file;
    std::string reason;

    std::string message() const;

    // With the system's words for `error_number` (strerror).
    static FileError cannot_write(const std::filesystem::path& file, int error_number);
    static FileError cannot_write(const std::filesystem::path& file, std::string_view reason);
    static FileError cannot_replace(const std::filesystem::path& file, int error_number);
    static FileError cannot_replace(const std::filesystem::path& file, std::string_view reason);
    static FileError cannot_read(const std::filesystem::path& file, int error_number);
};

// A step that gives nothing back but may fail.
using FileStatus = base::Expected<void, FileError>;

inline base::Unexpected<FileError> failure(FileError error) {
    return base::unexpected(std::move(error));
}

}  // namespace vardelle::book
