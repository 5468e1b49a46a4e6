#pragma once
// A SQLite file of the program's opened with SQLite directly, past the program: to look at
// it as another program would, make it a newer version's, or hold its lock. The test's
// target links SQLite (through store/).

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace vardelle::test {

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

}  // namespace vardelle::test
