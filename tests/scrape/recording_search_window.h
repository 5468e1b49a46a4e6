#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scrape/search_window_ops.h"

namespace vardelle::scrape::test_support {

// SearchWindow for tests: keeps rows, cells and status parts as the window would, and
// records every call in order as readable UTF-8 lines ("status 1 搜索中..", "add row 1",
// "cell 0 2 Kobrith", ...). Safe to read from the test thread while a run writes.
class RecordingSearchWindow : public SearchWindowOps {
public:
    static constexpr int kStatusParts = 10;

    explicit RecordingSearchWindow(std::string keyword_utf8 = "");

    void set_keyword(const std::string& keyword_utf8);
    void set_status_text(int part, const std::string& text_utf8);
    // Runs inside add_result_row, after the row exists, on the worker's thread.
    void on_row_added(std::function<void(int row)> hook);
    // From now on calls change nothing; they are only counted.
    void close();

    void set_search_button_enabled(bool enabled) override;
    void clear_result_rows() override;
    int result_row_count() override;
    int add_result_row(const std::string& first_cell) override;
    void set_result_cell(int row, int column, const std::string& text) override;
    void set_status_part(int part, const std::string& text) override;
    std::string keyword_text() override;

    std::vector<std::string> calls() const;
    std::vector<std::vector<std::string>> rows() const;
    std::string status_part(int part) const;
    bool search_button_enabled() const;
    int calls_after_close() const;

private:
    // False when the window is closed.
    bool record(const std::string& line);

    mutable std::mutex m_mutex;
    std::string m_keyword_gbk;
    std::vector<std::string> m_calls;
    std::vector<std::vector<std::string>> m_rows;
    std::vector<std::string> m_status;
    bool m_button_enabled = true;
    bool m_closed = false;
    int m_calls_after_close = 0;
    std::function<void(int)> m_row_hook;
};

}  // namespace vardelle::scrape::test_support
