// Writes the fuzz target's seed images into the directory given as the only
// argument: the loader tests' standard DLL in its variants and the skin library.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "skin/theme/skin_constants.h"
#include "test_images.h"

int main(int argc, char** argv) {
    using vardelle::skin::test_support::test_dll;
    using vardelle::skin::test_support::TestDllOptions;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<std::uint8_t>> seeds = {
        test_dll(),
        test_dll({.image_base = 0x20000000}),
        test_dll({.entry_answer = 0}),
        test_dll({.entry_rva = 0}),
        test_dll({.dll = false}),
        test_dll({.relocations = false}),
        test_dll({.host_library = "missing.dll"}),
        {vardelle::skin::skin_library_image.begin(), vardelle::skin::skin_library_image.end()},
    };
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(argv[1]) + "/seed_" + std::to_string(i) + ".dll";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seeds[i].data()),
                  static_cast<std::streamsize>(seeds[i].size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
