#pragma once
// For the programs that write fuzz targets' seed inputs: one file per seed, named by
// what it holds, in a directory given on the command line.

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace vardelle::test {

class SeedWriter {
public:
    explicit SeedWriter(std::string directory) : m_directory(std::move(directory)) {}

    void write(std::string_view name, std::string_view bytes) {
        const std::string path = m_directory + "/" + std::string(name);
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            m_failed = true;
        }
    }

    // The exit status for the program: 0 when every seed was written.
    int status() const { return m_failed ? 1 : 0; }

private:
    std::string m_directory;
    bool m_failed = false;
};

}  // namespace vardelle::test
