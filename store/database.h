#pragma once
// One of the program's own SQLite files opened as every one of them is: made only when
// asked to, with its folder private to the account (0700, the file 0600); WAL where the
// filesystem gives the shared memory it needs, a rollback journal elsewhere; checked
// before anything is written; a damaged file set aside untouched and a new one begun, but
// only once a lock shows that no other program holds it open; a file from a newer version
// of the program never moved and never written.
//
// Nothing here knows what the file holds: its schema and how an older one is brought up to
// date come with the caller's DatabaseSpec.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"

namespace vardelle::store {

struct DatabaseError {
    enum class Kind {
        missing,     // no file yet, and none to be made
        unwritable,  // the folder or file may not be written (read-only, full, no folder)
        busy,        // another program held the file longer than the busy timeout
        newer,       // a newer program's file: left alone, not used
        in_use,      // damaged, but another program holds it open: left alone for now
        failed       // anything else SQLite answered
    };
    Kind kind = Kind::failed;
    std::filesystem::path file;
    std::string detail;  // SQLite's or the system's words, in English
    int version = 0;     // for newer: the file's schema version
};

// The error for SQLite's `code` on `db` (null before a handle exists).
DatabaseError database_error(sqlite3* db, int code, const std::filesystem::path& file);

struct DatabaseSpec {
    // The schema version this program writes (PRAGMA user_version); a file of a higher
    // one is a newer program's.
    int version = 1;
    // Makes the tables of a new file, at `version`.
    const char* schema = "";
    // Brings a file of version `from` (1 … version) up to `version`, inside the transaction
    // that opening writes in; a SQLite code. Additions a file of the same version may lack
    // (a column added without a new version, so that older programs go on using it) are
    // made here too. May be empty.
    std::function<int(sqlite3*, int from)> upgrade;
    // Settings SQLite takes only for a new file, before it is first read, so opening makes
    // them first of all; a file made without them keeps SQLite's.
    // Whether a new file hands pages freed by deletions back to the filesystem when asked
    // (PRAGMA incremental_vacuum):
    bool incremental_vacuum = false;
    // A new file's page size in bytes (a power of two, 512 … 65536); 0 for SQLite's own.
    int page_size = 0;
};

enum class Create { never, if_missing };

struct DatabaseOptions {
    Create create = Create::if_missing;
    // Milliseconds a statement waits for another program's lock before answering busy.
    int busy_timeout_ms = 5000;
    // The SQLite VFS to open with; empty for the default. Tests name one without shared
    // memory to see the journal fall back.
    std::string vfs;
    // Pages of cache, as PRAGMA cache_size takes them (negative: KiB).
    int cache_size = -256;
};

// A damaged file found at the place and set aside: where it went and why it was damaged.
struct SetAside {
    std::filesystem::path moved_to;
    std::string reason;
};

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

class Database {
public:
    sqlite3* get() const { return m_db.get(); }
    const std::filesystem::path& file() const { return m_file; }
    // "wal", or the rollback journal ("delete") where WAL could not be had.
    const std::string& journal_mode() const { return m_journal; }
    // Set when opening found a damaged file and began a new one.
    const std::optional<SetAside>& set_aside() const { return m_set_aside; }

    // A statement prepared to be run many times; SQLite's code when it fails.
    int prepare(const char* sql, Statement& into) const;
    DatabaseError error(int code) const { return database_error(m_db.get(), code, m_file); }

private:
    friend base::Expected<Database, DatabaseError> open_database(const std::filesystem::path&,
                                                                 const DatabaseSpec&,
                                                                 const DatabaseOptions&);
    std::filesystem::path m_file;
    DatabaseHandle m_db;
    std::string m_journal;
    std::optional<SetAside> m_set_aside;
};

base::Expected<Database, DatabaseError> open_database(const std::filesystem::path& file,
                                                      const DatabaseSpec& spec,
                                                      const DatabaseOptions& options = {});

// Makes `folder` and every missing folder above it private to the account (0700), and
// takes group and other access from `folder` itself when it exists already: the program's
// data is the reader's own. False, with errno set, when a folder cannot be made.
bool make_private_folder(const std::filesystem::path& folder);

// One run of a prepared statement: binds, steps, and leaves it reset with no bindings for
// the next run, whatever way the run ends. Texts and blobs are bound without a copy, so
// they must outlive the run.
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
    void bind_blob(int index, const void* bytes, std::size_t size) {
        keep(sqlite3_bind_blob64(m_stmt, index, bytes, size, SQLITE_STATIC));
    }
    // SQLITE_ROW, SQLITE_DONE or the error, a failed binding's first.
    int step() { return m_bind_error != SQLITE_OK ? m_bind_error : sqlite3_step(m_stmt); }

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        if (bytes == nullptr) return {};
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
    }
    std::string_view blob(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        if (bytes == nullptr) return {};
        return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))};
    }

private:
    void keep(int code) {
        if (m_bind_error == SQLITE_OK) m_bind_error = code;
    }
    sqlite3_stmt* m_stmt;
    int m_bind_error = SQLITE_OK;
};

// A reason fit for a one-line notice: its first line, cut short (between characters of
// UTF-8) when long.
std::string reason_line(const std::string& reason);

// Runs SQL that answers no rows; SQLite's code.
int execute(sqlite3* db, const char* sql);
// The first column of the first row (empty when there is none); SQLite's code.
int query_text(sqlite3* db, const char* sql, std::string& answer);

}  // namespace vardelle::store
