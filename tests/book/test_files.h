#pragma once
// Files for the book tests: a folder of its own for one test, a whole file read or written,
// the text fixtures.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace vardelle::book::test_support {

using test::TempFolder;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The folder of text files from other writers and hostile ones.
inline const std::filesystem::path& txt_fixtures() {
    static const std::filesystem::path folder =
        std::filesystem::path(VARDELLE_TEST_DATA_DIR) / "txt";
    return folder;
}

}  // namespace vardelle::book::test_support
