/*
 * Keeps the reader's shelf in an SQLite table of books, one row per (kind, identity), each with
 * its texts, file path, reading place and a revision. Shelf::open opens the file through
 * store::open_database with the schema, version and upgrade step, then Impl prepares every
 * statement once. Each public method binds one statement, steps it and turns any unexpected result
 * code into a ShelfError. The revision orders saves: keep replaces a stored place only with one of
 * equal or higher revision, and the list comes newest revision first.
 */
#include "shelf/shelf.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace vardelle::shelf {

namespace fs = std::filesystem;
using store::Run;
using store::Statement;

namespace {

// UNIQUE (kind, identity) is the conflict target of the keep statement; the two indexes serve the
// newest-first orderings by reading time and by revision, with id breaking ties.
constexpr const char* kSchema = R"sql(
CREATE TABLE books (
    id INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL,
    identity TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    author TEXT NOT NULL DEFAULT '',
    genre TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT '',
    path TEXT NOT NULL DEFAULT '',
    chapter_key TEXT NOT NULL DEFAULT '',
    chapter_name TEXT NOT NULL DEFAULT '',
    chapter_number INTEGER NOT NULL DEFAULT 0,
    chapter_count INTEGER NOT NULL DEFAULT 0,
    place_offset INTEGER NOT NULL DEFAULT 0,
    read_at_ms INTEGER NOT NULL DEFAULT 0,
    known_chapters INTEGER NOT NULL DEFAULT 0,
    revision INTEGER NOT NULL DEFAULT 0,
    UNIQUE (kind, identity)
);
CREATE INDEX books_by_read_at ON books (read_at_ms DESC, id DESC);
CREATE INDEX books_by_revision ON books (revision DESC, id DESC);
)sql";

// A shelf of the first release has no revisions: its times stand in for them. A book an
// older program added since has none either, and gets its time the same way.
constexpr const char* kAddRevisions = R"sql(
ALTER TABLE books ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
CREATE INDEX books_by_revision ON books (revision DESC, id DESC);
)sql";
// This runs on every upgrade, but it touches only rows still at revision 0 that have a time, so
// running it again changes nothing.
constexpr const char* kRevisionsOfOlderPrograms =
    "UPDATE books SET revision = read_at_ms WHERE revision = 0 AND read_at_ms <> 0";

// A file that names its book page is the online book with a file: one row. A shelf of the
// first release kept it apart ("source:" and the page); an older program may do so again.
// Such a row joins the online book's row (the later place wins), or becomes it.
constexpr const char* kOneRowABook = R"sql(
UPDATE books AS online SET
    path = downloaded.path,
    chapter_key = iif(downloaded.revision > online.revision, downloaded.chapter_key, online.chapter_key),
    chapter_name = iif(downloaded.revision > online.revision, downloaded.chapter_name, online.chapter_name),
    chapter_number = iif(downloaded.revision > online.revision, downloaded.chapter_number, online.chapter_number),
    chapter_count = iif(downloaded.revision > online.revision, downloaded.chapter_count, online.chapter_count),
    place_offset = iif(downloaded.revision > online.revision, downloaded.place_offset, online.place_offset),
    read_at_ms = max(downloaded.read_at_ms, online.read_at_ms),
    revision = max(downloaded.revision, online.revision)
FROM books AS downloaded
WHERE online.kind = 0 AND downloaded.kind = 1 AND downloaded.identity = 'source:' || online.identity;
DELETE FROM books WHERE kind = 1 AND identity LIKE 'source:%'
    AND substr(identity, 8) IN (SELECT identity FROM books WHERE kind = 0);
UPDATE books SET kind = 0, identity = substr(identity, 8)
    WHERE kind = 1 AND identity LIKE 'source:%';
)sql";

int upgrade(sqlite3* db, int) {
    std::string has_revision;
    int code = store::query_text(
        db, "SELECT count(*) FROM pragma_table_info('books') WHERE name = 'revision'",
        has_revision);
    if (code == SQLITE_OK && has_revision == "0") code = store::execute(db, kAddRevisions);
    if (code == SQLITE_OK) code = store::execute(db, kRevisionsOfOlderPrograms);
    if (code == SQLITE_OK) code = store::execute(db, kOneRowABook);
    return code;
}

// This is the column order that book_of_row reads by index, 0 to 15.
constexpr const char* kColumns =
    "id, kind, identity, title, author, genre, source, path, chapter_key, chapter_name, "
    "chapter_number, chapter_count, place_offset, read_at_ms, known_chapters, revision";

// The place columns follow the later revision (the same one again: the same save written
// twice); SET reads the row as it was, so the order of the assignments does not matter. A
// count of -1 keeps the one held.
constexpr const char* kKeep = R"sql(
INSERT INTO books (kind, identity, title, author, genre, source, path, chapter_key,
                   chapter_name, chapter_number, chapter_count, place_offset, read_at_ms,
                   known_chapters, revision)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, max(?11, 0), ?12, ?13, max(?14, 0), ?15)
ON CONFLICT (kind, identity) DO UPDATE SET
    title = excluded.title,
    author = excluded.author,
    genre = excluded.genre,
    source = excluded.source,
    path = iif(excluded.path <> '', excluded.path, path),
    known_chapters = iif(?14 < 0, known_chapters, excluded.known_chapters),
    chapter_key = iif(?15 >= revision, excluded.chapter_key, chapter_key),
    chapter_name = iif(?15 >= revision, excluded.chapter_name, chapter_name),
    chapter_number = iif(?15 >= revision, excluded.chapter_number, chapter_number),
    chapter_count = iif(?11 < 0, chapter_count, iif(?15 >= revision, ?11, chapter_count)),
    place_offset = iif(?15 >= revision, excluded.place_offset, place_offset),
    read_at_ms = iif(?15 >= revision, excluded.read_at_ms, read_at_ms),
    revision = max(?15, revision)
RETURNING id, revision
)sql";

// Clamps a stored 64-bit value into int instead of letting it wrap: 5000000000 reads as INT_MAX.
int to_int(std::int64_t value) {
    if (value < INT_MIN) return INT_MIN;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

// A row selected as kColumns.
ShelfBook book_of_row(const Run& run) {
    ShelfBook book;
    book.id = run.integer(0);
    // Any stored kind other than the file value reads as online.
    book.kind = run.integer(1) == static_cast<int>(BookKind::file) ? BookKind::file
                                                                   : BookKind::online;
    book.identity = run.text(2);
    book.title = run.text(3);
    book.author = run.text(4);
    book.genre = run.text(5);
    book.source = run.text(6);
    book.path = run.text(7);
    book.place.chapter_key = run.text(8);
    book.place.chapter_name = run.text(9);
    book.place.chapter_number = to_int(run.integer(10));
    book.place.chapter_count = to_int(run.integer(11));
    book.place.offset = run.integer(12);
    book.read_at_ms = run.integer(13);
    book.known_chapters = to_int(run.integer(14));
    book.revision = run.integer(15);
    return book;
}

}  // namespace

// Picks the shelf file: under XDG_DATA_HOME when that is an absolute path (a relative one is
// ignored), else under .local/share of HOME or, when HOME is unset or empty, of the user's passwd
// entry. If neither gives a folder, the result is the relative path
// .local/share/vardelle-reader/shelf.sqlite3.
fs::path default_shelf_file() {
    const fs::path tail = fs::path("vardelle-reader") / "shelf.sqlite3";
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr) {
        const fs::path folder = data;
        if (folder.is_absolute()) return folder / tail;
    }
    const char* home = std::getenv("HOME");
    std::string home_folder = home != nullptr ? home : "";
    if (home_folder.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            home_folder = entry->pw_dir;
        }
    }
    return fs::path(home_folder) / ".local" / "share" / tail;
}

// Builds user-facing text for each kind of failure, naming the file. The newer case includes the
// data version found, the in_use case shortens detail through store::reason_line, and failed falls
// through to the generic text with detail.
std::string ShelfError::message() const {
    const std::string name = "书架文件 " + file.string();
    switch (kind) {
    case Kind::missing:
        return name + " 不存在";
    case Kind::unwritable:
        return "无法使用" + name + "：无法写入（" + detail + "）";
    case Kind::busy:
        return name + " 正被另一个程序长时间占用，稍后再试";
    case Kind::newer:
        return name + " 来自更新版本的程序（数据版本 " + std::to_string(version) +
               "），本程序不改动它；这次运行不记录阅读位置";
    case Kind::in_use:
        return name + " 已损坏（" + store::reason_line(detail) +
               "），另一个程序仍打开着它；关闭那个程序后再启动本程序即可新建书架";
    case Kind::failed:
        break;
    }
    return "无法使用" + name + "：" + detail;
}

class Shelf::Impl {
public:
    // When opening moved a damaged file aside and started an empty shelf, the notice records the
    // reason and the new name; otherwise it stays empty.
    explicit Impl(store::Database db) : m_db(std::move(db)) {
        if (const auto& aside = m_db.set_aside()) {
            m_notice = "书架文件 " + m_db.file().string() + " 已损坏（" +
                       store::reason_line(aside->reason) + "），已改名为 " +
                       aside->moved_to.string() + " 保留，新建了空书架";
        }
    }

    // Prepares the statements every call shares; the first failure's code, else SQLITE_OK.
    int prepare() {
        // m_set_known binds ?3 to both counts, and m_set_identity numbers its parameters out of
        // order, so the binds for them go by number, not position.
        const std::string select = std::string("SELECT ") + kColumns + " FROM books";
        const std::pair<Statement*, std::string> statements[] = {
            {&m_keep, kKeep},
            {&m_set_known,
             "UPDATE books SET known_chapters = ?3, chapter_count = ?3 "
             "WHERE kind = ?1 AND identity = ?2"},
            {&m_set_path, "UPDATE books SET path = ?1 WHERE id = ?2"},
            {&m_set_identity, "UPDATE books SET kind = ?3, identity = ?1 WHERE id = ?2"},
            {&m_remove, "DELETE FROM books WHERE id = ?1"},
            {&m_books, select + " ORDER BY revision DESC, id DESC"},
            {&m_count, "SELECT count(*) FROM books"},
            {&m_latest, "SELECT coalesce(max(revision), 0) FROM books"},
            {&m_find_identity, select + " WHERE kind = ?1 AND identity = ?2"},
            {&m_find_id, select + " WHERE id = ?1"},
            {&m_find_path, select + " WHERE kind = 1 AND path = ?1 ORDER BY revision DESC LIMIT 1"},
        };
        // Stops at the first statement that fails to prepare and returns its code; open then gives
        // up the whole shelf.
        for (const auto& [statement, sql] : statements) {
            if (const int code = m_db.prepare(sql.c_str(), *statement); code != SQLITE_OK)
                return code;
        }
        return SQLITE_OK;
    }

    ShelfError error(int code) const { return m_db.error(code); }

    // Runs a statement that answers no rows.
    base::Expected<void, ShelfError> change(Run& run) {
        const int code = run.step();
        if (code != SQLITE_DONE) return base::unexpected(error(code));
        return {};
    }

    // Steps once: no row gives an empty optional, and a row is decoded by book_of_row. Each find
    // statement matches at most one row, by the unique key, by the primary key or through LIMIT 1.
    base::Expected<std::optional<ShelfBook>, ShelfError> find_one(Run& run) const {
        const int code = run.step();
        if (code == SQLITE_DONE) return std::optional<ShelfBook>();
        if (code != SQLITE_ROW) return base::unexpected(error(code));
        return std::optional<ShelfBook>(book_of_row(run));
    }

    store::Database m_db;  // before the statements, so that it is closed after them
    // Set only by the constructor, when the file was set aside.
    std::optional<std::string> m_notice;
    Statement m_keep;
    Statement m_set_known;
    Statement m_set_path;
    Statement m_set_identity;
    Statement m_remove;
    Statement m_books;
    Statement m_count;
    Statement m_latest;
    Statement m_find_identity;
    Statement m_find_id;
    Statement m_find_path;
};

base::Expected<std::unique_ptr<Shelf>, ShelfError> Shelf::open(const fs::path& file,
                                                               const ShelfOptions& options) {
    store::DatabaseSpec spec;
    spec.version = kSchemaVersion;
    spec.schema = kSchema;
    spec.upgrade = upgrade;
    store::DatabaseOptions database_options;
    database_options.create = options.create;
    database_options.busy_timeout_ms = options.busy_timeout_ms;
    database_options.vfs = options.vfs;
    // Every query but the whole list finds one book by an index; the list is read once as
    // the shelf window opens, and its pages need not stay in memory after.
    database_options.cache_size = -256;
    // A failure to open comes back as the store's error wrapped in ShelfError. A failure to
    // prepare is reported after the database opened; it is closed again as impl goes out of scope.
    auto opened = store::open_database(file, spec, database_options);
    if (!opened) return base::unexpected(ShelfError(std::move(opened.error())));
    auto impl = std::make_unique<Impl>(std::move(*opened));
    if (const int code = impl->prepare(); code != SQLITE_OK) {
        return base::unexpected(impl->error(code));
    }
    return std::unique_ptr<Shelf>(new Shelf(std::move(impl)));
}

Shelf::Shelf(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Shelf::~Shelf() = default;

const fs::path& Shelf::file() const { return m_impl->m_db.file(); }
const std::optional<std::string>& Shelf::notice() const { return m_impl->m_notice; }
std::string Shelf::journal_mode() const { return m_impl->m_db.journal_mode(); }

// coalesce makes an empty shelf answer 0 instead of NULL.
base::Expected<std::int64_t, ShelfError> Shelf::latest_revision() const {
    Run run(m_impl->m_latest);
    const int code = run.step();
    if (code != SQLITE_ROW) return base::unexpected(m_impl->error(code));
    return run.integer(0);
}

// Inserts the book or, when its (kind, identity) is already held, updates that row. Texts are
// always replaced, the path only by a non-empty one, and the place and reading time only when
// book.revision is at least the stored one; the revision becomes the larger of the two. A
// chapter_count or known_chapters of -1 keeps the stored value, and a new row stores it as 0.
// Example: stored revision 7, saved with 5: the old place stays, 7 comes back and place_kept is
// false. Saved with 7 or 8, the new place is taken and place_kept is true.
base::Expected<Kept, ShelfError> Shelf::keep(const ShelfBook& book) {
    Run run(m_impl->m_keep);
    run.bind(1, static_cast<std::int64_t>(book.kind));
    run.bind(2, book.identity);
    run.bind(3, book.title);
    run.bind(4, book.author);
    run.bind(5, book.genre);
    run.bind(6, book.source);
    run.bind(7, book.path);
    run.bind(8, book.place.chapter_key);
    run.bind(9, book.place.chapter_name);
    run.bind(10, book.place.chapter_number);
    run.bind(11, book.place.chapter_count);
    run.bind(12, book.place.offset);
    run.bind(13, book.read_at_ms);
    run.bind(14, book.known_chapters);
    run.bind(15, book.revision);
    // The first step must yield the RETURNING row, with the id and the revision now held.
    int code = run.step();
    if (code != SQLITE_ROW) return base::unexpected(m_impl->error(code));
    Kept kept;
    kept.id = run.integer(0);
    kept.revision = run.integer(1);
    kept.place_kept = kept.revision == book.revision;
    // RETURNING commits only when the statement has run to its end.
    code = run.step();
    if (code != SQLITE_DONE) return base::unexpected(m_impl->error(code));
    return kept;
}

// Sets both known_chapters and chapter_count of the row with this kind and identity to count.
base::Expected<void, ShelfError> Shelf::set_known_chapters(BookKind kind,
                                                           const std::string& identity, int count) {
    Run run(m_impl->m_set_known);
    run.bind(1, static_cast<std::int64_t>(kind));
    run.bind(2, identity);
    run.bind(3, count);
    return m_impl->change(run);
}

base::Expected<void, ShelfError> Shelf::set_path(std::int64_t id, const std::string& path) {
    Run run(m_impl->m_set_path);
    run.bind(1, path);
    run.bind(2, id);
    return m_impl->change(run);
}

// The binds go by parameter number: ?1 identity, ?2 id, ?3 kind.
base::Expected<void, ShelfError> Shelf::set_identity(std::int64_t id, BookKind kind,
                                                     const std::string& identity) {
    Run run(m_impl->m_set_identity);
    run.bind(3, static_cast<std::int64_t>(kind));
    run.bind(1, identity);
    run.bind(2, id);
    return m_impl->change(run);
}

base::Expected<void, ShelfError> Shelf::remove(std::int64_t id) {
    Run run(m_impl->m_remove);
    run.bind(1, id);
    return m_impl->change(run);
}

// Newest revision first, id descending among equal revisions.
base::Expected<std::vector<ShelfBook>, ShelfError> Shelf::books() const {
    std::vector<ShelfBook> books;
    {
        // A guess at the size only; another program may add books before the list is read.
        Run count(m_impl->m_count);
        // A failed count only skips the reservation; the list query itself still decides success.
        if (count.step() == SQLITE_ROW) books.reserve(static_cast<std::size_t>(count.integer(0)));
    }
    Run run(m_impl->m_books);
    for (;;) {
        const int code = run.step();
        if (code == SQLITE_DONE) break;
        if (code != SQLITE_ROW) return base::unexpected(m_impl->error(code));
        books.push_back(book_of_row(run));
    }
    return books;
}

base::Expected<std::optional<ShelfBook>, ShelfError> Shelf::find(
    BookKind kind, const std::string& identity) const {
    Run run(m_impl->m_find_identity);
    run.bind(1, static_cast<std::int64_t>(kind));
    run.bind(2, identity);
    return m_impl->find_one(run);
}

base::Expected<std::optional<ShelfBook>, ShelfError> Shelf::find(std::int64_t id) const {
    Run run(m_impl->m_find_id);
    run.bind(1, id);
    return m_impl->find_one(run);
}

// Only file rows (kind 1) are searched; of several with this path, the newest revision is taken.
base::Expected<std::optional<ShelfBook>, ShelfError> Shelf::find_file(
    const std::string& path) const {
    Run run(m_impl->m_find_path);
    run.bind(1, path);
    return m_impl->find_one(run);
}

}  // namespace vardelle::shelf
