/*
 * A fake details window for tests that implements DetailsWindowOps by keeping the caption, three
 * edit boxes, chapter rows and status parts in memory, and logging each interface call as a UTF-8
 * line. Texts arrive and are kept as GBK bytes; only the log and the test-side getters convert
 * them to UTF-8. Every member takes m_mutex, so a test thread may read while a worker writes.
 * After close(), interface calls go through record(), which counts them instead of logging them,
 * so they neither change state nor return stored values.
 */
#include "recording_details_window.h"

#include <utility>

#include "text/codepage.h"

namespace vardelle::scrape::test_support {
namespace {

// Cells in each chapter row. set_chapter_cell and chapter_cell_text ignore columns outside 0..2,
// and rows() converts exactly these three.
constexpr int kColumns = 3;

// Word used for an edit box in the call log, e.g. "edit genre ...".
const char* edit_name(DetailsEdit edit) {
    switch (edit) {
        case DetailsEdit::title:
            return "title";
        case DetailsEdit::genre:
            return "genre";
        case DetailsEdit::author:
            return "author";
    }
    // Reached only for a value outside the three named cases, which would otherwise fall off the
    // end of a non-void function.
    return "?";
}

}  // namespace

// The status starts with kStatusParts empty parts, so status_part can read any of 0..3 before
// anything is written.
RecordingDetailsWindow::RecordingDetailsWindow(int selected_hit_row)
    : m_selected_hit_row(selected_hit_row), m_status(kStatusParts) {}

void RecordingDetailsWindow::set_selected_chapter_row(int row) {
    std::lock_guard lock(m_mutex);
    m_selected_chapter_row = row;
}

// Test-side setup: this call is not logged, is not blocked by close() and does not call the row
// hook.
void RecordingDetailsWindow::add_chapter(const std::string& name_utf8, const std::string& address) {
    std::lock_guard lock(m_mutex);
    // The first cell is the 1-based row number: with two rows already present, the new one gets
    // "3". The name is stored as GBK, like the cells the worker writes.
    m_rows.push_back({std::to_string(m_rows.size() + 1), text::utf8_to_cp936(name_utf8), address});
}

// Replaces any earlier hook. An empty function turns it off, since add_chapter_row checks it
// before calling.
void RecordingDetailsWindow::on_chapter_row_added(std::function<void(int)> hook) {
    std::lock_guard lock(m_mutex);
    m_row_hook = std::move(hook);
}

void RecordingDetailsWindow::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

// Callers hold m_mutex; record does not lock. It returns false once the window is closed, so each
// caller skips its change and gives its empty answer.
bool RecordingDetailsWindow::record(const std::string& line) {
    if (m_closed) {
        ++m_calls_after_close;
        return false;
    }
    m_calls.push_back(line);
    return true;
}

int RecordingDetailsWindow::selected_hit_row() {
    std::lock_guard lock(m_mutex);
    // Returns -1 after close, the same value as having no selection.
    return record("read selected hit") ? m_selected_hit_row : -1;
}

void RecordingDetailsWindow::set_caption(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (record("caption " + text::cp936_to_utf8(text))) {
        m_caption = text;
    }
}

void RecordingDetailsWindow::set_edit_text(DetailsEdit edit, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (record(std::string("edit ") + edit_name(edit) + " " + text::cp936_to_utf8(text))) {
        m_edits[static_cast<int>(edit)] = text;
    }
}

int RecordingDetailsWindow::chapter_row_count() {
    std::lock_guard lock(m_mutex);
    return record("count rows") ? static_cast<int>(m_rows.size()) : 0;
}

int RecordingDetailsWindow::add_chapter_row(const std::string& first_cell) {
    // The hook is copied under the lock and called after the lock is released, so the hook may
    // call back into this window. Calling it under the lock would deadlock, because std::mutex is
    // not recursive.
    std::function<void(int)> hook;
    int row = -1;
    {
        std::lock_guard lock(m_mutex);
        if (!record("add row " + text::cp936_to_utf8(first_cell))) {
            return -1;
        }
        m_rows.push_back({first_cell, "", ""});
        // The row index is 0-based: the first row added to an empty table is row 0.
        row = static_cast<int>(m_rows.size()) - 1;
        hook = m_row_hook;
    }
    if (hook) {
        hook(row);
    }
    return row;
}

void RecordingDetailsWindow::set_chapter_cell(int row, int column, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (!record("cell " + std::to_string(row) + " " + std::to_string(column) + " " +
                text::cp936_to_utf8(text))) {
        return;
    }
    // The call is logged even when the row or column is out of range; only the store is skipped.
    if (row >= 0 && row < static_cast<int>(m_rows.size()) && column >= 0 && column < kColumns) {
        m_rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
    }
}

int RecordingDetailsWindow::selected_chapter_row() {
    std::lock_guard lock(m_mutex);
    return record("read selected chapter") ? m_selected_chapter_row : -1;
}

std::string RecordingDetailsWindow::chapter_cell_text(int row, int column) {
    std::lock_guard lock(m_mutex);
    if (!record("read cell " + std::to_string(row) + " " + std::to_string(column))) {
        return {};
    }
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 || column >= kColumns) {
        return {};
    }
    return m_rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void RecordingDetailsWindow::set_status_part(int part, const std::string& text) {
    std::lock_guard lock(m_mutex);
    // A part outside 0..3 is still logged but not stored.
    if (record("status " + std::to_string(part) + " " + text::cp936_to_utf8(text)) && part >= 0 &&
        part < kStatusParts) {
        m_status[static_cast<std::size_t>(part)] = text;
    }
}

std::vector<std::string> RecordingDetailsWindow::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// Cells are converted one by one from GBK, so a test compares UTF-8 text while chapter_cell_text
// still hands back the stored bytes.
std::vector<std::vector<std::string>> RecordingDetailsWindow::rows() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::vector<std::string>> utf8_rows;
    utf8_rows.reserve(m_rows.size());
    for (const auto& row : m_rows) {
        utf8_rows.push_back({text::cp936_to_utf8(row[0]), text::cp936_to_utf8(row[1]),
                             text::cp936_to_utf8(row[2])});
    }
    return utf8_rows;
}

std::string RecordingDetailsWindow::caption() const {
    std::lock_guard lock(m_mutex);
    return text::cp936_to_utf8(m_caption);
}

std::string RecordingDetailsWindow::edit_text(DetailsEdit edit) const {
    std::lock_guard lock(m_mutex);
    return text::cp936_to_utf8(m_edits[static_cast<int>(edit)]);
}

std::string RecordingDetailsWindow::status_part(int part) const {
    std::lock_guard lock(m_mutex);
    // at() throws std::out_of_range for a part outside 0..3 instead of reading past the vector.
    return text::cp936_to_utf8(m_status.at(static_cast<std::size_t>(part)));
}

int RecordingDetailsWindow::calls_after_close() const {
    std::lock_guard lock(m_mutex);
    return m_calls_after_close;
}

}  // namespace vardelle::scrape::test_support
