/*
 * A fake reader window for tests that implements ReaderWindowOps by logging each call as a line
 * under one mutex, so a test can check the order of calls from another thread. The chapter text is
 * kept as the GBK bytes written and is logged only by its size. The length label is kept already
 * converted to UTF-8. No call here is ever refused.
 */
#include "recording_reader_window.h"

#include "text/codepage.h"

namespace vardelle::scrape::test_support {

void RecordingReaderWindow::set_caption(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("caption " + text::cp936_to_utf8(text));
}

void RecordingReaderWindow::set_title_label(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("title " + text::cp936_to_utf8(text));
}

void RecordingReaderWindow::set_text(const std::string& text) {
    std::lock_guard lock(m_mutex);
    // Logs only the byte count, e.g. "text 120 bytes", which keeps long text out of the log.
    m_calls.push_back("text " + std::to_string(text.size()) + " bytes");
    m_text = text;
}

void RecordingReaderWindow::set_text_font_size(int points) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("font " + std::to_string(points));
}

void RecordingReaderWindow::set_length_label(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_length_label = text::cp936_to_utf8(text);
    m_calls.push_back("length " + m_length_label);
}

std::vector<std::string> RecordingReaderWindow::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::string RecordingReaderWindow::text_gbk() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

std::string RecordingReaderWindow::length_label() const {
    std::lock_guard lock(m_mutex);
    return m_length_label;
}

}  // namespace vardelle::scrape::test_support
