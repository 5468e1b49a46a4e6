#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "scrape/reader_window_ops.h"

namespace vardelle::scrape::test_support {

// ReaderWindow for tests: keeps what was written (the text as GBK bytes, the rest as
// UTF-8) and records every call in order ("caption 《第一章》在线阅读", "font 20", ...).
class RecordingReaderWindow : public ReaderWindowOps {
public:
    void set_caption(const std::string& text) override;
    void set_title_label(const std::string& text) override;
    void set_text(const std::string& text) override;
    void set_text_font_size(int points) override;
    void set_length_label(const std::string& text) override;

    std::vector<std::string> calls() const;
    std::string text_gbk() const;
    std::string length_label() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::string m_text;
    std::string m_length_label;
};

}  // namespace vardelle::scrape::test_support
