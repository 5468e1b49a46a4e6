// vardelle-shelf-child race FILE INDEX COUNT FIRST_TIME
//   Keeps the books "shared" and "own-INDEX", waits for its standard input to close (so
//   that two children start together), then saves COUNT places in each, the n-th with
//   offset n, chapter key "cINDEX-n" and time FIRST_TIME + n.
// vardelle-shelf-child count FILE
//   Keeps the book "counted" and saves places in it without end, each one newer than the
//   kept one (its offset equal to its time), writing each one's time as a line on standard
//   output once save_place has answered; the kill test stops it with SIGKILL.
// Exits 0 when done, 3 when the shelf answered an error (said on standard error), 4 when a
// book was missing, 2 for wrong arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shelf/shelf.h"

namespace shelf = vardelle::shelf;

namespace {

int failed(const shelf::ShelfError& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 3;
}

shelf::ShelfBook book_named(const std::string& identity) {
    shelf::ShelfBook book;
    book.identity = identity;
    book.title = identity;
    return book;
}

int race(const char* file, int index, long count, long long first_time) {
    auto opened = shelf::Shelf::open(file);
    if (!opened) return failed(opened.error());
    shelf::Shelf& shelf = **opened;
    std::int64_t ids[2] = {};
    const std::string names[2] = {"shared", "own-" + std::to_string(index)};
    for (int b = 0; b < 2; ++b) {
        auto id = shelf.keep(book_named(names[b]));
        if (!id) return failed(id.error());
        ids[b] = *id;
    }
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    for (long n = 1; n <= count; ++n) {
        shelf::Place place;
        place.chapter_key = "c" + std::to_string(index) + "-" + std::to_string(n);
        place.offset = n;
        for (const std::int64_t id : ids) {
            auto saved = shelf.save_place(id, place, first_time + n);
            if (!saved) return failed(saved.error());
            if (!*saved) return 4;
        }
    }
    return 0;
}

int count(const char* file) {
    auto opened = shelf::Shelf::open(file);
    if (!opened) return failed(opened.error());
    shelf::Shelf& shelf = **opened;
    auto found = shelf.find(shelf::BookKind::online, "counted");
    if (!found) return failed(found.error());
    std::int64_t time = *found ? (*found)->read_at_ms : 0;
    auto id = shelf.keep(book_named("counted"));
    if (!id) return failed(id.error());
    for (;;) {
        ++time;
        shelf::Place place;
        place.offset = time;
        auto saved = shelf.save_place(*id, place, time);
        if (!saved) return failed(saved.error());
        if (!*saved) return 4;
        const std::string line = std::to_string(time) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 0;  // nobody listens any more
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "race" && argc == 6) {
        return race(argv[2], std::atoi(argv[3]), std::atol(argv[4]), std::atoll(argv[5]));
    }
    if (mode == "count" && argc == 3) return count(argv[2]);
    std::fprintf(stderr, "usage: %s race FILE INDEX COUNT FIRST_TIME | count FILE\n", argv[0]);
    return 2;
}
