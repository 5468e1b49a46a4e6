#include "store/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_descriptor.h"

namespace vardelle::store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool is_damage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool is_busy(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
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

// Takes group and other access from `path` when it is the account's own; nothing else.
void make_private(const fs::path& path, mode_t keep) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || status.st_uid != ::geteuid()) return;
    const mode_t mode = status.st_mode & 07777;
    if ((mode & ~keep) != 0) ::chmod(path.c_str(), mode & keep);
}

// Makes `folder` and the folders above it that are missing, each 0700 as the desktop's
// base-directory rules ask of a program's data; folders that are there stay as they are.
bool make_missing_folders(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) return true;
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !make_missing_folders(folder.parent_path())) {
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        if (fs::is_directory(folder, error)) return true;
        errno = ENOTDIR;
    }
    return false;
}

// How one attempt at opening the file ended.
enum class Outcome {
    ready,
    damaged,     // not a database, or one that fails its check: to be set aside
    newer,       // a newer program's: left alone
    wal_failed,  // WAL answered but could not be used here: to be opened again without it
    failed
};

struct Attempt {
    Outcome outcome = Outcome::failed;
    DatabaseHandle db;
    std::string journal;
    std::string reason;  // why damaged
    int version = 0;     // the newer program's schema version
    DatabaseError error;
};

class Opener {
public:
    Opener(const fs::path& file, const DatabaseSpec& spec, const DatabaseOptions& options)
        : m_file(file), m_spec(spec), m_options(options) {}

    Attempt attempt(bool create, bool wal) {
        Attempt attempt;
        if (create) make_file();
        sqlite3* raw = nullptr;
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        const int opened = sqlite3_open_v2(m_file.c_str(), &raw, flags,
                                           m_options.vfs.empty() ? nullptr : m_options.vfs.c_str());
        attempt.db = DatabaseHandle(raw);
        if (opened != SQLITE_OK) return fail(std::move(attempt), opened, wal);
        sqlite3* db = raw;
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, m_options.busy_timeout_ms);
        // Until the file is known to be usable, closing must not fold a WAL into it (nor
        // delete the WAL): a file set aside or left alone is kept as it was found.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // For a new (empty) file, before anything reads it: the first read fixes the page
        // size, even of an empty file. A file that has pages keeps its own.
        if (const int code = new_file_settings(db); code != SQLITE_OK) {
            return fail(std::move(attempt), code, wal);
        }

        if (!wal) {
            // A file left in WAL on a filesystem whose shared memory fails can be read only
            // with the WAL index in the process's own memory, which exclusive locking gives;
            // once back on the rollback journal the lock goes back to normal.
            int code = execute(db, "PRAGMA locking_mode = EXCLUSIVE");
            if (code == SQLITE_OK) code = execute(db, "PRAGMA journal_mode = DELETE");
            if (code == SQLITE_OK) code = execute(db, "PRAGMA locking_mode = NORMAL");
            if (code == SQLITE_OK) code = execute(db, "SELECT count(*) FROM sqlite_master");
            if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        }

        // The checks see one state of the file (another program may be making the schema
        // meanwhile), and come before anything is written.
        int code = execute(db, "BEGIN");
        if (code == SQLITE_OK) {
            code = check(db, attempt);
            execute(db, "COMMIT");
        }
        if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        if (attempt.outcome != Outcome::ready) return attempt;
        std::string answer;

        attempt.journal = "delete";
        if (wal) {
            code = query_text(db, "PRAGMA journal_mode = WAL", answer);
            if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
            if (answer == "wal") {
                attempt.journal = "wal";
            } else {
                code = execute(db, "PRAGMA journal_mode = DELETE");
                if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
            }
        }
        // In WAL a killed program never loses a committed transaction with NORMAL (power
        // loss may lose the last ones); the rollback journal needs FULL for the same.
        code = execute(db, attempt.journal == "wal" ? "PRAGMA synchronous = NORMAL"
                                                    : "PRAGMA synchronous = FULL");
        if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        execute(db, ("PRAGMA cache_size = " + std::to_string(m_options.cache_size)).c_str());

        // Always one real write: WAL may answer yes and fail at the first write (network
        // and FUSE filesystems), and a read-only file is better told now than at the first
        // write. The version is read again inside the transaction because another program
        // may have made the schema meanwhile.
        code = execute(db, "BEGIN IMMEDIATE");
        if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        code = write_schema(db, attempt);
        if (code == SQLITE_OK && attempt.outcome == Outcome::ready) {
            code = execute(db, "COMMIT");
        } else {
            execute(db, "ROLLBACK");
        }
        if (code != SQLITE_OK) return fail(std::move(attempt), code, wal);
        if (attempt.outcome == Outcome::ready) {
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
            // Files of an older program may have been made readable by every account.
            make_private(m_file, 0600);
            for (const char* companion : kCompanions)
                make_private(m_file.string() + companion, 0600);
        }
        return attempt;
    }

private:
    int new_file_settings(sqlite3* db) const {
        std::error_code error;
        if (fs::file_size(m_file, error) != 0 || error) return SQLITE_OK;
        int code = SQLITE_OK;
        if (m_spec.page_size != 0) {
            code = execute(db, ("PRAGMA page_size = " + std::to_string(m_spec.page_size)).c_str());
        }
        if (code == SQLITE_OK && m_spec.incremental_vacuum) {
            code = execute(db, "PRAGMA auto_vacuum = INCREMENTAL");
        }
        return code;
    }

    // A new file is made private before SQLite sees it: SQLite gives the journal and WAL
    // files it makes the mode of the database file.
    void make_file() {
        const base::FileDescriptor made(
            ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    }

    // The file's schema version; sets the outcome when the file is a newer program's or
    // holds tables without a version (no file of ours).
    int read_version(sqlite3* db, Attempt& attempt, long long& version) const {
        std::string answer;
        int code = query_text(db, "PRAGMA user_version", answer);
        if (code != SQLITE_OK) return code;
        version = std::atoll(answer.c_str());
        if (version > m_spec.version) {
            attempt.outcome = Outcome::newer;
            attempt.version = static_cast<int>(version);
            return SQLITE_OK;
        }
        if (version == 0) {
            code = query_text(db, "SELECT count(*) FROM sqlite_master", answer);
            if (code != SQLITE_OK) return code;
            if (answer != "0") {
                attempt.outcome = Outcome::damaged;
                attempt.reason = "not a file of ours: tables without a schema version";
            }
        }
        return SQLITE_OK;
    }

    static bool unusable(const Attempt& attempt) {
        return attempt.outcome == Outcome::newer || attempt.outcome == Outcome::damaged;
    }

    // Inside a read transaction: whether the file is whole and of a version this program
    // knows (or an empty file). Sets the outcome.
    int check(sqlite3* db, Attempt& attempt) const {
        long long version = 0;
        int code = read_version(db, attempt, version);
        if (code != SQLITE_OK || unusable(attempt)) return code;
        std::string answer;
        code = query_text(db, "PRAGMA quick_check", answer);
        if (code != SQLITE_OK) return code;
        if (answer != "ok") {
            attempt.outcome = Outcome::damaged;
            attempt.reason = answer;  // the first problem it found
            return SQLITE_OK;
        }
        attempt.outcome = Outcome::ready;
        return SQLITE_OK;
    }

    // Inside the write transaction: the schema when the file is new, else the file brought
    // up to this version. Sets the outcome.
    int write_schema(sqlite3* db, Attempt& attempt) const {
        long long version = 0;
        int code = read_version(db, attempt, version);
        if (code != SQLITE_OK || unusable(attempt)) return code;
        if (version == 0) {
            code = execute(db, m_spec.schema);
        } else if (m_spec.upgrade) {
            code = m_spec.upgrade(db, static_cast<int>(version));
        }
        if (code == SQLITE_OK) {
            code = execute(db, ("PRAGMA user_version = " + std::to_string(m_spec.version)).c_str());
        }
        if (code == SQLITE_OK) attempt.outcome = Outcome::ready;
        return code;
    }

    Attempt fail(Attempt attempt, int code, bool wal) const {
        sqlite3* db = attempt.db.get();
        if (is_damage(code)) {
            attempt.outcome = Outcome::damaged;
            attempt.reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        } else if (wal && (code & 0xff) == SQLITE_IOERR &&
                   !is_unwritable(code, db != nullptr ? sqlite3_system_errno(db) : 0)) {
            attempt.outcome = Outcome::wal_failed;
        } else {
            attempt.outcome = Outcome::failed;
            attempt.error = database_error(db, code, m_file);
        }
        return attempt;
    }

    const fs::path& m_file;
    const DatabaseSpec& m_spec;
    const DatabaseOptions& m_options;
};

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

// Whether no other connection, in this program or another, holds a lock on the file or on
// the WAL index beside it (a connection in WAL holds one on each as long as it is open).
// The locks taken to find out are kept in `held` until the file has been moved: open file
// description locks, which conflict with SQLite's own and go only with their descriptor.
bool nobody_else_holds(const fs::path& file, std::vector<base::FileDescriptor>& held) {
    for (const std::string& path : {file.string(), file.string() + "-shm"}) {
        base::FileDescriptor descriptor(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!descriptor.is_open()) {
            if (errno == ENOENT) continue;
            return false;
        }
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        whole.l_start = 0;
        whole.l_len = 0;  // to the end, however far it grows
        if (::fcntl(descriptor.get(), F_OFD_SETLK, &whole) != 0) return false;
        held.push_back(std::move(descriptor));
    }
    return true;
}

// Moves the file and whatever SQLite keeps beside it out of the way, untouched; the
// companions keep SQLite's own naming next to the new name, so that the set still opens
// as one. Answers the new name.
base::Expected<fs::path, DatabaseError> move_aside(const fs::path& file) {
    std::vector<base::FileDescriptor> held;
    if (!nobody_else_holds(file, held)) {
        return base::unexpected(DatabaseError{DatabaseError::Kind::in_use, file,
                                              "another program holds the damaged file open"});
    }
    const std::string stem = file.string() + ".damaged-" + local_stamp();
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
        return base::unexpected(DatabaseError{
            unwritable ? DatabaseError::Kind::unwritable : DatabaseError::Kind::failed, file,
            "cannot move the damaged file aside: " + error.message()});
    }
    for (const char* companion : kCompanions) {
        const fs::path from = file.string() + companion;
        if (fs::exists(fs::symlink_status(from, error))) {
            // Left behind it would be replayed into the new file; removed as a last resort.
            fs::rename(from, target.string() + companion, error);
            if (error) fs::remove(from, error);
        }
    }
    return target;
}

}  // namespace

DatabaseError database_error(sqlite3* db, int code, const fs::path& file) {
    const int system_errno = db != nullptr ? sqlite3_system_errno(db) : 0;
    std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    DatabaseError::Kind kind = DatabaseError::Kind::failed;
    if (is_busy(code)) {
        kind = DatabaseError::Kind::busy;
    } else if (is_unwritable(code, system_errno)) {
        kind = DatabaseError::Kind::unwritable;
    }
    return {kind, file, std::move(detail)};
}

int Database::prepare(const char* sql, Statement& into) const {
    sqlite3_stmt* raw = nullptr;
    const int code =
        sqlite3_prepare_v3(m_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    into = Statement(raw);
    return code;
}

bool make_private_folder(const fs::path& folder) {
    if (folder.empty()) return true;
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        make_private(folder, 0700);
        return true;
    }
    return make_missing_folders(folder);
}

base::Expected<Database, DatabaseError> open_database(const fs::path& file,
                                                      const DatabaseSpec& spec,
                                                      const DatabaseOptions& options) {
    std::error_code error;
    const bool exists = fs::exists(fs::symlink_status(file, error));
    if (!exists && options.create == Create::never) {
        return base::unexpected(DatabaseError{DatabaseError::Kind::missing, file, "no file yet"});
    }
    // The folder only once there is something to keep in it.
    if (!make_private_folder(file.parent_path())) {
        return base::unexpected(
            DatabaseError{DatabaseError::Kind::unwritable, file,
                          "cannot make the folder: " + std::generic_category().message(errno)});
    }

    Opener opener(file, spec, options);
    const auto open_with_fallback = [&](bool create) {
        Attempt attempt = opener.attempt(create, true);
        if (attempt.outcome == Outcome::wal_failed) {
            attempt.db = DatabaseHandle();
            attempt = opener.attempt(create, false);
        }
        return attempt;
    };

    Attempt attempt = open_with_fallback(options.create == Create::if_missing);
    std::optional<SetAside> set_aside;
    if (attempt.outcome == Outcome::newer) {
        return base::unexpected(DatabaseError{DatabaseError::Kind::newer, file,
                                              "made by a newer version of the program",
                                              attempt.version});
    }
    if (attempt.outcome == Outcome::damaged) {
        attempt.db = DatabaseHandle();
        auto moved = move_aside(file);
        if (!moved) {
            moved.error().detail += " (" + attempt.reason + ")";
            return base::unexpected(std::move(moved.error()));
        }
        set_aside = SetAside{*moved, attempt.reason};
        attempt = open_with_fallback(true);
        if (attempt.outcome == Outcome::damaged || attempt.outcome == Outcome::newer) {
            // Another program put an unusable file back at once; leave it to the user.
            return base::unexpected(
                DatabaseError{DatabaseError::Kind::failed, file, "the new file is unusable too"});
        }
    }
    if (attempt.outcome == Outcome::wal_failed) {
        return base::unexpected(
            DatabaseError{DatabaseError::Kind::failed, file, "no journal works here"});
    }
    if (attempt.outcome != Outcome::ready) return base::unexpected(std::move(attempt.error));

    Database database;
    database.m_file = file;
    database.m_db = std::move(attempt.db);
    database.m_journal = std::move(attempt.journal);
    database.m_set_aside = std::move(set_aside);
    return database;
}

std::string reason_line(const std::string& reason) {
    constexpr std::size_t kMost = 200;
    std::string line = reason.substr(0, reason.find('\n'));
    if (line.size() > kMost) {
        std::size_t cut = kMost;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line = line.substr(0, cut) + "…";
    }
    return line;
}

int execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int query_text(sqlite3* db, const char* sql, std::string& answer) {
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

}  // namespace vardelle::store
