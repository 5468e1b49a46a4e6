#pragma once
// The outcome of writing a book file: empty when it went well, otherwise a message that
// names the file and gives the reason, ready to show.

#include <filesystem>
#include <string>
#include <string_view>

namespace vardelle::scrape {

struct [[nodiscard]] WriteStatus {
    std::string error;

    bool ok() const { return error.empty(); }

    static WriteStatus success() { return {}; }
    // "<action> "<file>": <reason>", for instance: cannot write "/home/a/book.txt": No space
    // left on device.
    static WriteStatus failure(std::string_view action, const std::filesystem::path& file,
                               std::string_view reason);
    // The same with the system's words for `error_number` (strerror).
    static WriteStatus failure(std::string_view action, const std::filesystem::path& file,
                               int error_number);
};

}  // namespace vardelle::scrape
