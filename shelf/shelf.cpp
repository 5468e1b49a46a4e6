#include "shelf/shelf.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>

namespace vardelle::shelf {

namespace fs = std::filesystem;

namespace {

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
    UNIQUE (kind, identity)
);
CREATE INDEX books_by_read_at ON books (read_at_ms DESC, id DESC);
PRAGMA user_version = 1;
)sql";

constexpr const char* kColumns =
    "id, kind, identity, title, author, genre, source, path, chapter_key, chapter_name, "
    "chapter_number, chapter_count, place_offset, read_at_ms, known_chapters";

// The place columns follow the newest read_at_ms; SET reads the row as it was, so the
// order of the assignments does not matter.
constexpr const char* kKeep = R"sql(
INSERT INTO books (kind, identity, title, author, genre, source, path, chapter_key,
                   chapter_name, chapter_number, chapter_count, place_offset, read_at_ms,
                   known_chapters)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
ON CONFLICT (kind, identity) DO UPDATE SET
    title = excluded.title,
    author = excluded.author,
    genre = excluded.genre,
    source = excluded.source,
    path = excluded.path,
    known_chapters = excluded.known_chapters,
    chapter_key = iif(excluded.read_at_ms >= read_at_ms, excluded.chapter_key, chapter_key),
    chapter_name = iif(excluded.read_at_ms >= read_at_ms, excluded.chapter_name, chapter_name),
    chapter_number = iif(excluded.read_at_ms >= read_at_ms, excluded.chapter_number, chapter_number),
    chapter_count = iif(excluded.read_at_ms >= read_at_ms, excluded.chapter_count, chapter_count),
    place_offset = iif(excluded.read_at_ms >= read_at_ms, excluded.place_offset, place_offset),
    read_at_ms = max(excluded.read_at_ms, read_at_ms)
RETURNING id
)sql";

constexpr const char* kSavePlace =
    "UPDATE books SET chapter_key = ?1, chapter_name = ?2, chapter_number = ?3, "
    "chapter_count = ?4, place_offset = ?5, read_at_ms = ?6 WHERE id = ?7 AND read_at_ms <= ?6";

bool is_damage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Whether `code` says the file or its folder may not be written, rather than that
// something else went wrong.
bool is_unwritable(int code, int system_errno) {
    switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_PERM:
        return true;
    case SQLITE_IOERR:
        return system_errno == EACCES || system_errno == EPERM || system_errno == EROFS ||
               system_errno == ENOSPC || system_errno == EDQUOT;
    default:
        return false;
    }
}

ShelfError error_from(sqlite3* db, int code, const fs::path& file) {
    const int system_errno = db != nullptr ? sqlite3_system_errno(db) : 0;
    std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return {is_unwritable(code, system_errno) ? ShelfError::Kind::unwritable
                                              : ShelfError::Kind::failed,
            file, std::move(detail)};
}

// Owners of SQLite's handles: the database is closed and a statement finalised with them.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// One run of a prepared statement: binds, steps, and leaves it reset with no bindings
// for the next run, whatever way the run ends. Texts are bound without a copy, so they
// must outlive the run.
class Run {
public:
    explicit Run(const Statement& statement) : m_stmt(statement.get()) {}
    ~Run() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void bind(int index, std::int64_t value) { keep(sqlite3_bind_int64(m_stmt, index, value)); }
    void bind(int index, const std::string& text) {
        keep(sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_STATIC,
                                 SQLITE_UTF8));
    }
    // SQLITE_ROW, SQLITE_DONE or the error, a failed binding's first.
    int step() { return m_bind_error != SQLITE_OK ? m_bind_error : sqlite3_step(m_stmt); }

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        if (bytes == nullptr) return {};
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
    }

private:
    void keep(int code) {
        if (m_bind_error == SQLITE_OK) m_bind_error = code;
    }
    sqlite3_stmt* m_stmt;
    int m_bind_error = SQLITE_OK;
};

int to_int(std::int64_t value) {
    if (value < INT_MIN) return INT_MIN;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

// A row selected as kColumns.
ShelfBook book_of_row(const Run& run) {
    ShelfBook book;
    book.id = run.integer(0);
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
    return book;
}

// How one attempt at opening the file ended.
enum class Outcome {
    ready,
    damaged,     // not a database, or one that fails its check: to be moved aside
    newer,       // a newer program's: to be moved aside
    wal_failed,  // WAL answered but could not be used here: to be opened again without it
    failed
};

struct Attempt {
    Outcome outcome = Outcome::failed;
    Database db;
    std::string journal;
    std::string reason;  // why damaged
    int version = 0;     // the newer program's schema version
    ShelfError error{ShelfError::Kind::failed, {}, {}};
};

class Opener {
public:
    Opener(const fs::path& file, const ShelfOptions& options) : m_file(file), m_options(options) {}

    Attempt attempt(bool create, bool wal) {
        Attempt attempt;
        sqlite3* raw = nullptr;
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        const int opened = sqlite3_open_v2(m_file.c_str(), &raw, flags,
                                           m_options.vfs.empty() ? nullptr : m_options.vfs.c_str());
        attempt.db = Database(raw);
        if (opened != SQLITE_OK) return fail(std::move(attempt), opened, wal);
        sqlite3* db = raw;
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, m_options.busy_timeout_ms);
        // Until the file is known to be ours, closing must not fold a WAL into it (nor
        // delete the WAL): a file moved aside is kept as it was found.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

        if (!wal) {
            // A file left in WAL on a filesystem whose shared memory fails can be read only
            // with the WAL index in the process's own memory, which exclusive locking gives;
            // once back on the rollback journal the lock goes back to normal.
            int code = exec(db, "PRAGMA locking_mode = EXCLUSIVE");
            if (code == SQLITE_OK) code = exec(db, "PRAGMA journal_mode = DELETE");
            if (code == SQLITE_OK) code = exec(db, "PRAGMA locking_mode = NORMAL");
            if (code == SQLITE_OK) code = exec(db, "SELECT count(*) FROM sqlite_master");
            if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        }

        // The checks see one state of the file (another program may be making the schema
        // meanwhile), and come before anything is written: a file moved aside stays as it
        // was found.
        int code = exec(db, "BEGIN");
        if (code == SQLITE_OK) {
            code = check(db, attempt);
            exec(db, "COMMIT");
        }
        if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        if (attempt.outcome != Outcome::ready) return attempt;
        std::string answer;

        attempt.journal = "delete";
        if (wal) {
            code = query(db, "PRAGMA journal_mode = WAL", answer);
            if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
            if (answer == "wal") {
                attempt.journal = "wal";
            } else {
                code = exec(db, "PRAGMA journal_mode = DELETE");
                if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
            }
        }
        // In WAL a killed program never loses a committed transaction with NORMAL (power
        // loss may lose the last ones); the rollback journal needs FULL for the same.
        code = exec(db, attempt.journal == "wal" ? "PRAGMA synchronous = NORMAL"
                                                 : "PRAGMA synchronous = FULL");
        if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        // Every query but the whole list finds one book by an index; the list is read once
        // as the shelf window opens, and its pages need not stay in memory after.
        exec(db, "PRAGMA cache_size = -256");

        // Always one real write: WAL may answer yes and fail at the first write (network
        // and FUSE filesystems), and a read-only file is better told now than at the first
        // place kept. The version is read again inside the transaction because another
        // program may have made the schema meanwhile.
        code = exec(db, "BEGIN IMMEDIATE");
        if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        code = write_schema(db, attempt);
        if (code == SQLITE_OK && attempt.outcome == Outcome::ready) {
            code = exec(db, "COMMIT");
        } else {
            exec(db, "ROLLBACK");
        }
        if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        if (attempt.outcome == Outcome::ready) {
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        }
        return attempt;
    }

private:
    // The file's schema version; sets the outcome when the file is a newer program's or no
    // shelf at all (tables without a version).
    static int read_version(sqlite3* db, Attempt& attempt, long long& version) {
        std::string answer;
        int code = query(db, "PRAGMA user_version", answer);
        if (code != SQLITE_OK) return code;
        version = std::atoll(answer.c_str());
        if (version > kSchemaVersion) {
            attempt.outcome = Outcome::newer;
            attempt.version = static_cast<int>(version);
            return SQLITE_OK;
        }
        if (version == 0) {
            code = query(db, "SELECT count(*) FROM sqlite_master", answer);
            if (code != SQLITE_OK) return code;
            if (answer != "0") {
                attempt.outcome = Outcome::damaged;
                attempt.reason = "not a shelf: tables without a schema version";
            }
        }
        return SQLITE_OK;
    }

    static bool unusable(const Attempt& attempt) {
        return attempt.outcome == Outcome::newer || attempt.outcome == Outcome::damaged;
    }

    // Inside a read transaction: whether the file is a whole shelf of a version this
    // program knows (or an empty file). Sets the outcome.
    int check(sqlite3* db, Attempt& attempt) {
        long long version = 0;
        int code = read_version(db, attempt, version);
        if (code != SQLITE_OK || unusable(attempt)) return code;
        std::string answer;
        code = query(db, "PRAGMA quick_check", answer);
        if (code != SQLITE_OK) return code;
        if (answer != "ok") {
            attempt.outcome = Outcome::damaged;
            attempt.reason = answer;  // the first problem it found
            return SQLITE_OK;
        }
        attempt.outcome = Outcome::ready;
        return SQLITE_OK;
    }

    // Inside the write transaction: the schema when the file is new, else the version
    // written again as it is. Sets the outcome.
    int write_schema(sqlite3* db, Attempt& attempt) {
        long long version = 0;
        int code = read_version(db, attempt, version);
        if (code != SQLITE_OK || unusable(attempt)) return code;
        code = version == 0
                   ? exec(db, kSchema)
                   : exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str());
        if (code == SQLITE_OK) attempt.outcome = Outcome::ready;
        return code;
    }

    Attempt fail(Attempt attempt, int code, bool wal) {
        sqlite3* db = attempt.db.get();
        if (is_damage(code)) {
            attempt.outcome = Outcome::damaged;
            attempt.reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        } else if (wal && (code & 0xff) == SQLITE_IOERR &&
                   !is_unwritable(code, db != nullptr ? sqlite3_system_errno(db) : 0)) {
            attempt.outcome = Outcome::wal_failed;
        } else {
            attempt.outcome = Outcome::failed;
            attempt.error = error_from(db, code, m_file);
        }
        return attempt;
    }

    static int exec(sqlite3* db, const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }

    // The first column of the first row (empty when there is none).
    static int query(sqlite3* db, const char* sql, std::string& answer) {
        answer.clear();
        sqlite3_stmt* raw = nullptr;
        int code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        const Statement statement(raw);
        if (code != SQLITE_OK) return code;
        code = sqlite3_step(raw);
        if (code == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
            if (text != nullptr) answer = text;
            return SQLITE_OK;
        }
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    const fs::path& m_file;
    const ShelfOptions& m_options;
};

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

// Moves the file and whatever SQLite keeps beside it out of the way, untouched; the
// companions keep SQLite's own naming next to the new name, so that the set still opens
// as one. Answers the new name.
base::Expected<fs::path, ShelfError> move_aside(const fs::path& file, const char* why) {
    const std::string stem = file.string() + "." + why + "-" + local_stamp();
    fs::path target = stem;
    std::error_code error;
    for (int n = 2; fs::exists(fs::symlink_status(target, error)); ++n) {
        target = stem + "-" + std::to_string(n);
    }
    fs::rename(file, target, error);
    if (error) {
        const bool unwritable = error == std::errc::permission_denied ||
                                error == std::errc::read_only_file_system ||
                                error == std::errc::operation_not_permitted;
        return base::unexpected(ShelfError{
            unwritable ? ShelfError::Kind::unwritable : ShelfError::Kind::failed, file,
            "cannot move the unusable file aside: " + error.message()});
    }
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        const fs::path from = file.string() + companion;
        if (fs::exists(fs::symlink_status(from, error))) {
            // Left behind it would be replayed into the new shelf; removed as a last resort.
            fs::rename(from, target.string() + companion, error);
            if (error) fs::remove(from, error);
        }
    }
    return target;
}

// A reason fit for a one-line notice: its first line, cut short when long.
std::string one_line(const std::string& reason) {
    constexpr std::size_t kMost = 200;
    std::string line = reason.substr(0, reason.find('\n'));
    if (line.size() > kMost) {
        std::size_t cut = kMost;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line = line.substr(0, cut) + "…";
    }
    return line;
}

}  // namespace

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

std::string ShelfError::message() const {
    std::string reason;
    switch (kind) {
    case Kind::missing:
        reason = "文件不存在";
        break;
    case Kind::unwritable:
        reason = "无法写入（" + detail + "）";
        break;
    case Kind::failed:
        reason = detail;
        break;
    }
    return "无法使用书架 " + file.string() + "：" + reason;
}

class Shelf::Impl {
public:
    Impl(fs::path file, Database db, std::string journal, std::optional<std::string> notice)
        : m_file(std::move(file)),
          m_db(std::move(db)),
          m_journal(std::move(journal)),
          m_notice(std::move(notice)) {}

    // Prepares the statements every call shares; the first failure's code, else SQLITE_OK.
    int prepare() {
        const std::string select = std::string("SELECT ") + kColumns + " FROM books";
        const std::pair<Statement*, std::string> statements[] = {
            {&m_keep, kKeep},
            {&m_save_place, kSavePlace},
            {&m_exists, "SELECT 1 FROM books WHERE id = ?1"},
            {&m_set_known, "UPDATE books SET known_chapters = ?1 WHERE id = ?2"},
            {&m_set_path, "UPDATE books SET path = ?1 WHERE id = ?2"},
            {&m_remove, "DELETE FROM books WHERE id = ?1"},
            {&m_books, select + " ORDER BY read_at_ms DESC, id DESC"},
            {&m_count, "SELECT count(*) FROM books"},
            {&m_find_identity, select + " WHERE kind = ?1 AND identity = ?2"},
            {&m_find_id, select + " WHERE id = ?1"},
        };
        for (const auto& [statement, sql] : statements) {
            sqlite3_stmt* raw = nullptr;
            const int code = sqlite3_prepare_v3(m_db.get(), sql.c_str(), -1,
                                                SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
            *statement = Statement(raw);
            if (code != SQLITE_OK) return code;
        }
        return SQLITE_OK;
    }

    ShelfError error(int code) const { return error_from(m_db.get(), code, m_file); }

    // Runs a statement that answers no rows.
    base::Expected<void, ShelfError> change(Run& run) {
        const int code = run.step();
        if (code != SQLITE_DONE) return base::unexpected(error(code));
        return {};
    }

    base::Expected<std::optional<ShelfBook>, ShelfError> find_one(Run& run) const {
        const int code = run.step();
        if (code == SQLITE_DONE) return std::optional<ShelfBook>();
        if (code != SQLITE_ROW) return base::unexpected(error(code));
        return std::optional<ShelfBook>(book_of_row(run));
    }

    fs::path m_file;
    Database m_db;  // before the statements, so that it is closed after them
    std::string m_journal;
    std::optional<std::string> m_notice;
    Statement m_keep;
    Statement m_save_place;
    Statement m_exists;
    Statement m_set_known;
    Statement m_set_path;
    Statement m_remove;
    Statement m_books;
    Statement m_count;
    Statement m_find_identity;
    Statement m_find_id;
};

base::Expected<std::unique_ptr<Shelf>, ShelfError> Shelf::open(const fs::path& file,
                                                               const ShelfOptions& options) {
    std::error_code error;
    const bool exists = fs::exists(fs::symlink_status(file, error));
    if (!exists && options.create == Create::never) {
        return base::unexpected(ShelfError{ShelfError::Kind::missing, file, "no shelf yet"});
    }
    if (!exists && file.has_parent_path()) {
        fs::create_directories(file.parent_path(), error);
        if (error) {
            return base::unexpected(ShelfError{ShelfError::Kind::unwritable, file,
                                               "cannot make the folder: " + error.message()});
        }
    }

    Opener opener(file, options);
    const auto open_with_fallback = [&](bool create) {
        Attempt attempt = opener.attempt(create, true);
        if (attempt.outcome == Outcome::wal_failed) {
            attempt.db = Database();
            attempt = opener.attempt(create, false);
        }
        return attempt;
    };

    Attempt attempt = open_with_fallback(options.create == Create::if_missing);
    std::optional<std::string> notice;
    if (attempt.outcome == Outcome::damaged || attempt.outcome == Outcome::newer) {
        attempt.db = Database();
        const bool newer = attempt.outcome == Outcome::newer;
        auto moved = move_aside(file, newer ? "newer" : "damaged");
        if (!moved) return base::unexpected(std::move(moved.error()));
        if (newer) {
            notice = "书架文件 " + file.string() + " 来自更新版本的程序（数据版本 " +
                     std::to_string(attempt.version) + "），已改名为 " + moved->string() +
                     " 保留，新建了空书架";
        } else {
            notice = "书架文件 " + file.string() + " 已损坏（" + one_line(attempt.reason) + "），已改名为 " +
                     moved->string() + " 保留，新建了空书架";
        }
        attempt = open_with_fallback(true);
        if (attempt.outcome == Outcome::damaged || attempt.outcome == Outcome::newer) {
            // Another program put an unusable file back at once; leave it to the user.
            return base::unexpected(ShelfError{ShelfError::Kind::failed, file,
                                               "the new shelf is unusable too"});
        }
    }
    if (attempt.outcome == Outcome::wal_failed) {
        return base::unexpected(ShelfError{ShelfError::Kind::failed, file, "no journal works here"});
    }
    if (attempt.outcome != Outcome::ready) return base::unexpected(std::move(attempt.error));

    auto impl = std::make_unique<Impl>(file, std::move(attempt.db), std::move(attempt.journal),
                                       std::move(notice));
    if (const int code = impl->prepare(); code != SQLITE_OK) {
        return base::unexpected(impl->error(code));
    }
    return std::unique_ptr<Shelf>(new Shelf(std::move(impl)));
}

Shelf::Shelf(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Shelf::~Shelf() = default;

const fs::path& Shelf::file() const { return m_impl->m_file; }
const std::optional<std::string>& Shelf::notice() const { return m_impl->m_notice; }
std::string Shelf::journal_mode() const { return m_impl->m_journal; }

base::Expected<std::int64_t, ShelfError> Shelf::keep(const ShelfBook& book) {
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
    int code = run.step();
    if (code != SQLITE_ROW) return base::unexpected(m_impl->error(code));
    const std::int64_t id = run.integer(0);
    // RETURNING commits only when the statement has run to its end.
    code = run.step();
    if (code != SQLITE_DONE) return base::unexpected(m_impl->error(code));
    return id;
}

base::Expected<bool, ShelfError> Shelf::save_place(std::int64_t id, const Place& place,
                                                   std::int64_t read_at_ms) {
    {
        Run run(m_impl->m_save_place);
        run.bind(1, place.chapter_key);
        run.bind(2, place.chapter_name);
        run.bind(3, place.chapter_number);
        run.bind(4, place.chapter_count);
        run.bind(5, place.offset);
        run.bind(6, read_at_ms);
        run.bind(7, id);
        if (auto done = m_impl->change(run); !done) return base::unexpected(std::move(done.error()));
        if (sqlite3_changes(m_impl->m_db.get()) > 0) return true;
    }
    // Nothing changed: the book is gone, or the kept place is newer.
    Run run(m_impl->m_exists);
    run.bind(1, id);
    const int code = run.step();
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return base::unexpected(m_impl->error(code));
}

base::Expected<void, ShelfError> Shelf::set_known_chapters(std::int64_t id, int count) {
    Run run(m_impl->m_set_known);
    run.bind(1, count);
    run.bind(2, id);
    return m_impl->change(run);
}

base::Expected<void, ShelfError> Shelf::set_path(std::int64_t id, const std::string& path) {
    Run run(m_impl->m_set_path);
    run.bind(1, path);
    run.bind(2, id);
    return m_impl->change(run);
}

base::Expected<void, ShelfError> Shelf::remove(std::int64_t id) {
    Run run(m_impl->m_remove);
    run.bind(1, id);
    return m_impl->change(run);
}

base::Expected<std::vector<ShelfBook>, ShelfError> Shelf::books() const {
    std::vector<ShelfBook> books;
    {
        // A guess at the size only; another program may add books before the list is read.
        Run count(m_impl->m_count);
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

}  // namespace vardelle::shelf
