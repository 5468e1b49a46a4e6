#pragma once
// What the shelf tests share: a book told as one line (to compare and to print), files
// as bytes, and the database opened with SQLite itself, past the shelf.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "shelf/shelf.h"

namespace vardelle::shelf::testing {

inline std::string describe(const ShelfBook& book) {
    std::ostringstream out;
    out << "#" << book.id << " kind=" << static_cast<int>(book.kind) << " identity=" << book.identity
        << " title=" << book.title << " author=" << book.author << " genre=" << book.genre
        << " source=" << book.source << " path=" << book.path
        << " place=" << book.place.chapter_key << "|" << book.place.chapter_name << "|"
        << book.place.chapter_number << "/" << book.place.chapter_count << "@"
        << book.place.offset << " read_at=" << book.read_at_ms
        << " known=" << book.known_chapters;
    return out.str();
}

inline ShelfOptions creating(Create create) {
    ShelfOptions options;
    options.create = create;
    return options;
}

inline ShelfOptions with_vfs(const std::string& vfs) {
    ShelfOptions options;
    options.vfs = vfs;
    return options;
}

inline std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The file opened with SQLite directly (no shelf, no schema made).
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            m_error = sqlite3_errmsg(m_db);
        }
    }
    ~RawDatabase() { sqlite3_close_v2(m_db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // Runs `sql`; empty when it went well, else SQLite's words.
    std::string exec(const std::string& sql) {
        if (!m_error.empty()) return m_error;
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
        std::string error = message != nullptr ? message : "failed";
        sqlite3_free(message);
        return error;
    }

    // The first column of every row, one per line; or "error: …".
    std::string query(const std::string& sql) {
        if (!m_error.empty()) return "error: " + m_error;
        std::string rows;
        const auto collect = [](void* into, int, char** values, char**) {
            auto& text = *static_cast<std::string*>(into);
            if (!text.empty()) text += "\n";
            text += values[0] != nullptr ? values[0] : "NULL";
            return 0;
        };
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), collect, &rows, &message) != SQLITE_OK) {
            rows = std::string("error: ") + (message != nullptr ? message : "failed");
            sqlite3_free(message);
        }
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
    std::string m_error;
};

}  // namespace vardelle::shelf::testing
