// Keeps places on a shelf the way the program does, through the shelf's own thread
// (ShelfService), in a process of its own, for the tests that run two at once or kill one.
//
// vardelle-shelf-child race FILE INDEX COUNT
//   Keeps the books "shared" and "own-INDEX", waits for its standard input to close (so
//   that two children start together), then keeps COUNT places in each, the n-th with
//   offset n and chapter key "cINDEX-n", each stamped as it moves and written before the
//   next. Prints "kept REVISION KEY" for the last place of "shared" the shelf kept.
// vardelle-shelf-child count FILE
//   Keeps places in the book "counted" without end, each one's offset one more than the
//   last, from the offset the shelf holds; prints each offset the shelf says it kept. The
//   kill test stops it with SIGKILL.
// Exits 0 when done, 3 when the shelf told the user something (said on standard error),
// 2 for wrong arguments.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "shelf/shelf_service.h"

namespace shelf = vardelle::shelf;

namespace {

std::atomic<bool> g_told{false};

shelf::ShelfService::Hooks hooks() {
    shelf::ShelfService::Hooks hooks;
    hooks.tell = [](const std::string& message) {
        g_told = true;
        std::fprintf(stderr, "told: %s\n", message.c_str());
    };
    return hooks;
}

shelf::ShelfBook book_named(const std::string& identity) {
    shelf::ShelfBook book;
    book.identity = identity;
    book.title = identity;
    return book;
}

// Keeps `book` at a place stamped now and waits until it is written.
shelf::Kept keep_now(shelf::ShelfService& service, shelf::ShelfBook book) {
    book.revision = service.stamp();
    std::promise<shelf::Kept> written;
    service.save(std::move(book), [&](const shelf::Kept& kept) { written.set_value(kept); });
    return written.get_future().get();
}

int race(const char* file, int index, long count) {
    shelf::ShelfService service(file, hooks());
    const std::string names[2] = {"shared", "own-" + std::to_string(index)};
    for (const std::string& name : names) keep_now(service, book_named(name));
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    std::string last_kept = "none";
    for (long n = 1; n <= count; ++n) {
        for (const std::string& name : names) {
            shelf::ShelfBook book = book_named(name);
            book.place.chapter_key = "c" + std::to_string(index) + "-" + std::to_string(n);
            book.place.chapter_number = 1;
            book.place.offset = n;
            const shelf::Kept kept = keep_now(service, book);
            if (name == "shared" && kept.place_kept) {
                last_kept = std::to_string(kept.revision) + " " + book.place.chapter_key;
            }
        }
    }
    std::printf("kept %s\n", last_kept.c_str());
    return g_told ? 3 : 0;
}

int count(const char* file) {
    shelf::ShelfService service(file, hooks());
    std::promise<std::int64_t> start;
    service.run(shelf::Create::if_missing,
                [&](shelf::Shelf* shelf) -> vardelle::base::Expected<void, shelf::ShelfError> {
                    std::int64_t offset = 0;
                    if (shelf != nullptr) {
                        auto found = shelf->find(shelf::BookKind::online, "counted");
                        if (!found) return vardelle::base::unexpected(std::move(found.error()));
                        if (*found) offset = (*found)->place.offset;
                    }
                    start.set_value(offset);
                    return {};
                });
    for (std::int64_t offset = start.get_future().get() + 1;; ++offset) {
        shelf::ShelfBook book = book_named("counted");
        book.place.chapter_number = 1;
        book.place.offset = offset;
        book.revision = service.stamp();
        // Later saves merge into one not yet written; each one written is told.
        service.save(std::move(book), [offset](const shelf::Kept& kept) {
            if (!kept.place_kept) return;
            const std::string line = std::to_string(offset) + "\n";
            if (::write(STDOUT_FILENO, line.data(), line.size()) !=
                static_cast<ssize_t>(line.size())) {
                std::_Exit(0);  // nobody listens any more
            }
        });
        if (g_told) return 3;
        ::usleep(200);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "race" && argc == 5) return race(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
    if (mode == "count" && argc == 3) return count(argv[2]);
    std::fprintf(stderr, "usage: %s race FILE INDEX COUNT | count FILE\n", argv[0]);
    return 2;
}
