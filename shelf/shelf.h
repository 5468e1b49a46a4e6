#pragma once
// The shelf: the books being read and the place in each, kept in one SQLite database in
// the program's data folder (opened as store/database.h says: made on first need only,
// private to the account, WAL or a rollback journal, a damaged file set aside, a newer
// program's left alone). Nothing here knows Qt or the site: texts are UTF-8 as the callers
// hand them over.
//
// One Shelf is one connection, used from one thread; the program keeps its one shelf
// through ShelfService (shelf_service.h), which owns a Shelf on a thread of its own.
//
// Places are ordered by their revision, not by the clock: a revision is given when the
// place moves (ShelfService::stamp), later than every revision the program has seen on the
// shelf, so a clock set back never makes a new place lose to an old one. A place is kept
// only when its revision is not earlier than the kept one's (another program may have kept
// a later one meanwhile); the time is kept beside it only to be shown.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "store/database.h"

namespace vardelle::shelf {

// The schema version a file gets. Columns added since it came keep it (they are added to
// an older file when it opens), so that an older program goes on using a shelf this one
// wrote instead of taking it for a newer program's.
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
    // The book's chapters, as far as they are known; kUnknownCount keeps the count the
    // shelf holds (0 for a book new to it).
    int chapter_count = 0;
    std::int64_t offset = 0;
};

inline constexpr int kUnknownCount = -1;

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
    // The book page's address: an online book's, or the one a file names. A file that
    // names its book page is the online book, kind online, with its path.
    std::string source;
    // The book file's path as last opened; empty for a book read online only. Keeping a
    // book with no path leaves the kept one.
    std::string path;
    Place place;
    std::int64_t read_at_ms = 0;  // when the place moved, by the clock: shown, never compared
    std::int64_t revision = 0;    // the place's order among all places kept (see above)
    // The chapters the site listed when the reader last saw the whole list; the shelf's
    // check counts those it lists beyond. kUnknownCount keeps the one the shelf holds.
    int known_chapters = 0;
};

struct ShelfError : store::DatabaseError {
    ShelfError() = default;
    ShelfError(store::DatabaseError error) : store::DatabaseError(std::move(error)) {}
    ShelfError(Kind kind, std::filesystem::path file, std::string detail)
        : store::DatabaseError{kind, std::move(file), std::move(detail)} {}
    // One line for the user, naming the file and the reason (Chinese, like the windows).
    std::string message() const;
};

using store::Create;

struct ShelfOptions {
    Create create = Create::if_missing;
    // Milliseconds a statement waits for another program's lock before answering busy.
    int busy_timeout_ms = 5000;
    // The SQLite VFS to open with; empty for the default (tests name one without shared
    // memory to see the journal fall back).
    std::string vfs;
};

// What keeping a book did.
struct Kept {
    std::int64_t id = 0;
    // Whether the place given is the one kept now; false when the shelf holds a later one.
    bool place_kept = false;
    // The revision the shelf now holds for the book.
    std::int64_t revision = 0;
};

class Shelf {
public:
    static base::Expected<std::unique_ptr<Shelf>, ShelfError> open(
        const std::filesystem::path& file, const ShelfOptions& options = {});
    ~Shelf();
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    const std::filesystem::path& file() const;
    // Set when opening set a damaged file aside: one line for the user.
    const std::optional<std::string>& notice() const;
    // "wal", or the rollback journal ("delete") where WAL could not be had.
    std::string journal_mode() const;
    // The latest revision of any place kept; 0 for an empty shelf.
    base::Expected<std::int64_t, ShelfError> latest_revision() const;

    // Keeps `book` (found by its kind and identity, else added): its texts and path replace
    // the kept ones, its place and time only when `book.revision` is not earlier than the
    // kept revision, its known chapters unless kUnknownCount.
    base::Expected<Kept, ShelfError> keep(const ShelfBook& book);
    // The book's chapters, now known (the whole list seen, or the file written), when it is
    // on the shelf: the count its place is shown against, and the one new chapters are
    // counted from.
    base::Expected<void, ShelfError> set_known_chapters(BookKind kind, const std::string& identity,
                                                        int count);
    base::Expected<void, ShelfError> set_path(std::int64_t id, const std::string& path);
    // The book `id` is known by `kind` and `identity` from now on (a file renamed, or one
    // that has come to name its book page).
    base::Expected<void, ShelfError> set_identity(std::int64_t id, BookKind kind,
                                                  const std::string& identity);
    // Forgets the book; nothing else is touched.
    base::Expected<void, ShelfError> remove(std::int64_t id);

    // Every book, the most recently read first.
    base::Expected<std::vector<ShelfBook>, ShelfError> books() const;
    base::Expected<std::optional<ShelfBook>, ShelfError> find(BookKind kind,
                                                              const std::string& identity) const;
    base::Expected<std::optional<ShelfBook>, ShelfError> find(std::int64_t id) const;
    // The file book last opened at `path`.
    base::Expected<std::optional<ShelfBook>, ShelfError> find_file(const std::string& path) const;

private:
    class Impl;
    explicit Shelf(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vardelle::shelf
