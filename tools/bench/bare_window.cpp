// A bare Qt window in an executable of its own that links nothing but Qt Widgets: the
// start-up benchmark's baseline. With --text it shows one label of Chinese text.

#include <cstring>

#include "tools/bench/first_paint.h"

int main(int argc, char** argv) {
    const bool with_text = argc >= 2 && std::strcmp(argv[1], "--text") == 0;
    return vardelle::bench::show_bare_window(argc, argv, with_text);
}
