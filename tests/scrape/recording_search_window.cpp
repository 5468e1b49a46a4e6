/*
 * A fake search window for tests that implements SearchWindowOps. It keeps result rows of five
 * cells each, the status parts, the button state and the keyword, and logs each interface call in
 * order as a UTF-8 line. Unlike the details window, it stores cells and status as UTF-8. The
 * keyword is held as GBK, so keyword_text hands back GBK bytes. All members lock m_mutex. After
 * close(), record() only counts calls, and the interface leaves state unchanged.
 */
#include "recording_search_window.h"

#include <utility>

#include "text/codepage.h"

namespace vardelle::scrape::test_support {

// The keyword is converted once here; set_keyword replaces it the same way.
RecordingSearchWindow::RecordingSearchWindow(std::string keyword_utf8)
    : m_keyword_gbk(text::utf8_to_cp936(keyword_utf8)), m_status(kStatusParts) {}

void RecordingSearchWindow::set_keyword(const std::string& keyword_utf8) {
    std::lock_guard lock(m_mutex);
    m_keyword_gbk = text::utf8_to_cp936(keyword_utf8);
}

// Test-side setup: the text is stored as given and not logged, and at() throws for a part outside
// 0..9.
void RecordingSearchWindow::set_status_text(int part, const std::string& text_utf8) {
    std::lock_guard lock(m_mutex);
    m_status.at(static_cast<std::size_t>(part)) = text_utf8;
}

void RecordingSearchWindow::on_row_added(std::function<void(int)> hook) {
    std::lock_guard lock(m_mutex);
    m_row_hook = std::move(hook);
}

void RecordingSearchWindow::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

// Callers hold m_mutex.
bool RecordingSearchWindow::record(const std::string& line) {
    if (m_closed) {
        ++m_calls_after_close;
        return false;
    }
    m_calls.push_back(line);
    return true;
}

void RecordingSearchWindow::set_search_button_enabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    if (record(enabled ? "button on" : "button off")) {
        m_button_enabled = enabled;
    }
}

void RecordingSearchWindow::clear_result_rows() {
    std::lock_guard lock(m_mutex);
    if (record("clear rows")) {
        m_rows.clear();
    }
}

int RecordingSearchWindow::result_row_count() {
    std::lock_guard lock(m_mutex);
    return record("count rows") ? static_cast<int>(m_rows.size()) : 0;
}

// The hook runs after the lock is dropped, so it may call other members without deadlocking on the
// non-recursive mutex.
int RecordingSearchWindow::add_result_row(const std::string& first_cell) {
    std::function<void(int)> hook;
    int row = -1;
    {
        std::lock_guard lock(m_mutex);
        if (!record("add row " + text::cp936_to_utf8(first_cell))) {
            return -1;
        }
        m_rows.push_back({text::cp936_to_utf8(first_cell), "", "", "", ""});
        row = static_cast<int>(m_rows.size()) - 1;
        hook = m_row_hook;
    }
    if (hook) {
        hook(row);
    }
    return row;
}

void RecordingSearchWindow::set_result_cell(int row, int column, const std::string& text) {
    std::lock_guard lock(m_mutex);
    const std::string utf8 = text::cp936_to_utf8(text);
    if (!record("cell " + std::to_string(row) + " " + std::to_string(column) + " " + utf8)) {
        return;
    }
    // Five cells per row, matching the row built in add_result_row. Out-of-range writes are logged
    // and dropped.
    if (row >= 0 && row < static_cast<int>(m_rows.size()) && column >= 0 && column < 5) {
        m_rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = utf8;
    }
}

void RecordingSearchWindow::set_status_part(int part, const std::string& text) {
    std::lock_guard lock(m_mutex);
    const std::string utf8 = text::cp936_to_utf8(text);
    if (record("status " + std::to_string(part) + " " + utf8) && part >= 0 && part < kStatusParts) {
        m_status[static_cast<std::size_t>(part)] = utf8;
    }
}

std::string RecordingSearchWindow::keyword_text() {
    std::lock_guard lock(m_mutex);
    // Returns an empty keyword after close.
    return record("read keyword") ? m_keyword_gbk : std::string();
}

std::vector<std::string> RecordingSearchWindow::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::vector<std::string>> RecordingSearchWindow::rows() const {
    std::lock_guard lock(m_mutex);
    return m_rows;
}

std::string RecordingSearchWindow::status_part(int part) const {
    std::lock_guard lock(m_mutex);
    return m_status.at(static_cast<std::size_t>(part));
}

bool RecordingSearchWindow::search_button_enabled() const {
    std::lock_guard lock(m_mutex);
    return m_button_enabled;
}

int RecordingSearchWindow::calls_after_close() const {
    std::lock_guard lock(m_mutex);
    return m_calls_after_close;
}

}  // namespace vardelle::scrape::test_support
