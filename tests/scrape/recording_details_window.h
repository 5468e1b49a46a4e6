#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scrape/details_window_ops.h"

namespace vardelle::scrape::test_support {

// DetailsWindow for tests: keeps caption, edit boxes, chapter rows and status parts, and
// records every call in order as readable UTF-8 lines ("caption 《X》的详情",
// "cell 0 2 http://...", "status 3 获取到《第一章》[1]", ...).
class RecordingDetailsWindow : public DetailsWindowOps {
public:
    static constexpr int kStatusParts = 4;

    explicit RecordingDetailsWindow(int selected_hit_row = 0);

    void set_selected_chapter_row(int row);
    // Rows for reading a chapter back, as if the catalogue worker had listed them.
    void add_chapter(const std::string& name_utf8, const std::string& address);
    void on_chapter_row_added(std::function<void(int row)> hook);
    void close();

    int selected_hit_row() override;
    void set_caption(const std::string& text) override;
    void set_edit_text(DetailsEdit edit, const std::string& text) override;
    int chapter_row_count() override;
    int add_chapter_row(const std::string& first_cell) override;
    void set_chapter_cell(int row, int column, const std::string& text) override;
    int selected_chapter_row() override;
    std::string chapter_cell_text(int row, int column) override;
    void set_status_part(int part, const std::string& text) override;

    std::vector<std::string> calls() const;
    std::vector<std::vector<std::string>> rows() const;  // UTF-8
    std::string caption() const;
    std::string edit_text(DetailsEdit edit) const;
    std::string status_part(int part) const;
    int calls_after_close() const;

private:
    bool record(const std::string& line);

    mutable std::mutex m_mutex;
    int m_selected_hit_row;
    int m_selected_chapter_row = -1;
    std::vector<std::string> m_calls;
    // Cells as written (GBK), so reading them back gives the same bytes.
    std::vector<std::vector<std::string>> m_rows;
    std::string m_caption;
    std::string m_edits[3];
    std::vector<std::string> m_status;
    bool m_closed = false;
    int m_calls_after_close = 0;
    std::function<void(int)> m_row_hook;
};

}  // namespace vardelle::scrape::test_support
