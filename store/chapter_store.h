#pragma once
// The chapter store: the chapters of shelf books the program has shown, and each book's
// catalogue, kept so that an online book on the shelf reads like a book on disk and can be
// read offline. One SQLite file in the program's cache folder (everything in it can be
// fetched again), opened as store/database.h says: made on first need only, private to
// the account, WAL or a rollback journal, a damaged file set aside, a newer program's left
// alone.
//
// A book is told by its book page's address without scheme and host ("/book/3/"), a
// chapter by its page's address the same way ("/book/3/17.html"); address_key() makes
// either. Texts are kept as the caller hands them over, byte for byte, deflated; nothing
// here reads them.
//
// The store has a size limit: beyond it the chapters of the books read longest ago go
// first, never those of the book being read. Every change is one transaction (a chapter, or
// a batch of them), so a program killed at any moment leaves every chapter whole or absent.
//
// One ChapterStore is one connection, used from one thread; the program keeps its store
// through ChapterStoreService (chapter_store_service.h), which owns one on a thread of its
// own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "store/database.h"

namespace vardelle::store {

inline constexpr int kChapterStoreVersion = 1;
inline constexpr std::int64_t kDefaultSizeLimit = std::int64_t{1} << 30;

// Where the program's chapter store lives: $XDG_CACHE_HOME/vardelle-reader/chapters.sqlite3,
// or ~/.cache/… when XDG_CACHE_HOME is unset or not absolute.
std::filesystem::path default_chapter_store_file();

// `address` without its scheme and host: "http://host/book/3/17.html" gives
// "/book/3/17.html"; a path is answered as it is.
std::string address_key(std::string_view address);

struct CatalogueChapter {
    std::string name;
    std::string address;
};

struct Catalogue {
    std::vector<CatalogueChapter> chapters;  // in the book's order
    std::int64_t fetched_at_ms = 0;          // when the site listed them, by the clock
};

// The keys of a book's kept chapters.
struct KeptChapters {
    std::vector<std::string> keys;  // sorted

    bool contains(std::string_view chapter) const;
    // Whether each chapter of `chapters` is kept, in their order (by the key of its address).
    std::vector<bool> in_order_of(const std::vector<CatalogueChapter>& chapters) const;
};

struct ChapterText {
    std::string book;
    std::string chapter;
    std::string text;
};

// Changes written together, in one transaction, in this order: books removed, catalogues
// put, chapters kept, books touched.
struct StoreChanges {
    std::vector<std::string> removed_books;
    std::vector<std::pair<std::string, Catalogue>> catalogues;
    std::vector<ChapterText> chapters;
    std::vector<std::string> touched_books;  // in the order they were read

    bool empty() const {
        return removed_books.empty() && catalogues.empty() && chapters.empty() &&
               touched_books.empty();
    }
};

// A book as the store holds it.
struct StoredBook {
    std::string key;
    // When it was last read: milliseconds by the clock, but later than every other book's
    // (so that a clock set back never makes the book just read the oldest).
    std::int64_t read_at = 0;
    std::int64_t catalogue_at_ms = 0;  // 0: no catalogue kept
    std::int64_t chapters = 0;
    std::int64_t stored_bytes = 0;  // its chapters as deflated
};

// What keeping the store within its limit did.
struct Trimmed {
    std::int64_t chapters_removed = 0;
    std::int64_t bytes_before = 0;  // in use, as usage() tells
    std::int64_t bytes_after = 0;
    // Whether the store is within the limit's mark now; false when only the book being
    // read is left over it, or when `most_chapters` ran out first.
    bool within = true;
};

struct StoreError : DatabaseError {
    StoreError() = default;
    StoreError(DatabaseError error) : DatabaseError(std::move(error)) {}
    StoreError(Kind kind, std::filesystem::path file, std::string detail)
        : DatabaseError{kind, std::move(file), std::move(detail)} {}
    // One line for the user, naming the file and the reason (Chinese, like the windows).
    std::string message() const;
};

struct StoreOptions {
    Create create = Create::if_missing;
    // Milliseconds a statement waits for another program's lock before answering busy.
    int busy_timeout_ms = 5000;
    // The SQLite VFS to open with; empty for the default.
    std::string vfs;
};

class ChapterStore {
public:
    // Once over the limit, chapters go until the store is this far below it, so that the
    // next few chapters kept do not each trim again.
    static constexpr int kTrimToPercent = 90;
    // A chapter deflates to 2 or 3 KB: with SQLite's 4 KiB pages each would take a page of
    // its own, a third of it empty; 8 KiB pages hold three with little to spare.
    static constexpr int kPageSize = 8192;

    static base::Expected<std::unique_ptr<ChapterStore>, StoreError> open(
        const std::filesystem::path& file, const StoreOptions& options = {});
    ~ChapterStore();
    ChapterStore(const ChapterStore&) = delete;
    ChapterStore& operator=(const ChapterStore&) = delete;

    const std::filesystem::path& file() const;
    // Set when opening set a damaged file aside: one line for the user.
    const std::optional<std::string>& notice() const;
    // "wal", or the rollback journal ("delete") where WAL could not be had.
    std::string journal_mode() const;

    // Writes `changes` in one transaction: all of them, or none.
    base::Expected<void, StoreError> write(const StoreChanges& changes);
    // Keeps the chapter's text, replacing what was kept of it.
    base::Expected<void, StoreError> keep_chapter(const std::string& book,
                                                  const std::string& chapter,
                                                  std::string_view text);
    base::Expected<void, StoreError> put_catalogue(const std::string& book,
                                                   const Catalogue& catalogue);
    // Forgets the book: its chapters, its catalogue, its time.
    base::Expected<void, StoreError> remove_book(const std::string& book);
    // The book is read now.
    base::Expected<void, StoreError> touch(const std::string& book);

    // The chapter's text as kept; none when it is not kept (or what was kept no longer
    // reads back as it was written, which is then forgotten).
    base::Expected<std::optional<std::string>, StoreError> chapter(const std::string& book,
                                                                   const std::string& chapter);
    base::Expected<std::optional<Catalogue>, StoreError> catalogue(const std::string& book) const;
    base::Expected<KeptChapters, StoreError> kept_chapters(const std::string& book) const;
    // Every book, the one read longest ago first: the order the limit takes them in.
    base::Expected<std::vector<StoredBook>, StoreError> books() const;

    // Bytes the file holds in use (its pages less the free ones).
    base::Expected<std::int64_t, StoreError> usage() const;
    // Keeps the store within `limit_bytes`: when it holds more, the chapters of the books
    // read longest ago go (those kept longest ago first within a book) until it is at
    // kTrimToPercent of the limit, never those of `book_being_read`; at most
    // `most_chapters` of them (so that a caller can answer in between; the next call goes
    // on to the mark), in transactions of a few hundred. The pages freed go back to the
    // filesystem.
    base::Expected<Trimmed, StoreError> enforce_limit(std::int64_t limit_bytes,
                                                      const std::string& book_being_read,
                                                      std::int64_t most_chapters = INT64_MAX);

private:
    class Impl;
    explicit ChapterStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vardelle::store
