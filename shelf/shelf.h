#pragma once
// The shelf: the books being read and the place in each, kept in one SQLite database in
// the program's data folder. Nothing here knows Qt or the site: texts are UTF-8 as the
// callers hand them over, times are milliseconds since the epoch as the callers read
// their clock.
//
// The database is made on first need only: Shelf::open with Create::if_missing makes it
// (and its folder); with Create::never a missing file answers ShelfError::Kind::missing and
// writes nothing, so that a program that has never read a book leaves no trace.
//
// Two programs may use the same file at once: each write waits for the other's (a busy
// timeout), and a place is kept only when it is newer than the one the shelf holds.
// A kill at any moment leaves the database whole (SQLite's journal); the journal is WAL
// where the filesystem gives the shared memory WAL needs, a rollback journal elsewhere.
//
// A file that is no database of ours, is damaged, or comes from a newer version of the
// program is moved aside untouched (to "<name>.damaged-<time>" or "<name>.newer-<time>")
// and a new empty shelf takes its place; `notice` then says which file and why.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace vardelle::shelf {

inline constexpr int kSchemaVersion = 1;

// Where the program's shelf lives: $XDG_DATA_HOME/vardelle-reader/shelf.sqlite3, or
// ~/.local/share/… when XDG_DATA_HOME is unset or not absolute.
std::filesystem::path default_shelf_file();

enum class BookKind { online = 0, file = 1 };

// Where the reader was in a book. The chapter is told by its key (its address where the
// book has one, else its name) and, for a key met more than once or not at all, its
// number; the offset is the first visible character of the chapter's text, so that it
// outlives a change of font size or window width.
struct Place {
    std::string chapter_key;
    std::string chapter_name;
    int chapter_number = 0;  // 1-based; 0 for none yet
    int chapter_count = 0;   // the book's chapters when the place was kept
    std::int64_t offset = 0;
};

struct ShelfBook {
    std::int64_t id = 0;  // the shelf's own number, 0 before it is kept
    BookKind kind = BookKind::online;
    // What tells the book apart, whatever its title or place on disk: the book page's
    // address without its host for an online book; for a file, the identity book_identity.h
    // makes of it.
    std::string identity;
    std::string title;
    std::string author;
    std::string genre;
    std::string source;  // the book page's address: an online book's, or the one a file names
    std::string path;    // a file's path as last opened; empty for an online book
    Place place;
    std::int64_t read_at_ms = 0;  // when the place was kept
    // The chapters the site listed when the reader last looked; the shelf's check counts
    // those it lists beyond.
    int known_chapters = 0;
};

struct ShelfError {
    enum class Kind {
        missing,      // no shelf yet, and none to be made
        unwritable,   // the folder or file may not be written (read-only, full, no folder)
        failed        // anything else SQLite answered
    };
    Kind kind;
    std::filesystem::path file;
    std::string detail;  // SQLite's or the system's words, in English

    // One line for the user, naming the file and the reason (Chinese, like the windows).
    std::string message() const;
};

enum class Create { never, if_missing };

struct ShelfOptions {
    Create create = Create::if_missing;
    // Milliseconds a write waits for another program's.
    int busy_timeout_ms = 5000;
    // The SQLite VFS to open with; empty for the default. Tests name one without shared
    // memory to see the journal fall back.
    std::string vfs;
};

class Shelf {
public:
    static base::Expected<std::unique_ptr<Shelf>, ShelfError> open(
        const std::filesystem::path& file, const ShelfOptions& options = {});
    ~Shelf();
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    const std::filesystem::path& file() const;
    // Set when opening moved a damaged or newer file aside: one line for the user.
    const std::optional<std::string>& notice() const;
    // "wal", or the rollback journal ("delete") where WAL could not be had.
    std::string journal_mode() const;

    // Keeps `book` (found by its kind and identity, else added): its texts, path, place,
    // time and known chapters replace the kept ones, except that a kept place newer than
    // `book.read_at_ms` stays. Answers the book's id.
    base::Expected<std::int64_t, ShelfError> keep(const ShelfBook& book);
    // Keeps the place of the book `id` when it is newer than the kept one (another program
    // may have kept a newer one meanwhile). False when the book is no longer on the shelf.
    base::Expected<bool, ShelfError> save_place(std::int64_t id, const Place& place,
                                                std::int64_t read_at_ms);
    base::Expected<void, ShelfError> set_known_chapters(std::int64_t id, int count);
    base::Expected<void, ShelfError> set_path(std::int64_t id, const std::string& path);
    // Forgets the book; nothing else is touched.
    base::Expected<void, ShelfError> remove(std::int64_t id);

    // Every book, the most recently read first.
    base::Expected<std::vector<ShelfBook>, ShelfError> books() const;
    base::Expected<std::optional<ShelfBook>, ShelfError> find(BookKind kind,
                                                              const std::string& identity) const;
    base::Expected<std::optional<ShelfBook>, ShelfError> find(std::int64_t id) const;

private:
    class Impl;
    explicit Shelf(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vardelle::shelf
