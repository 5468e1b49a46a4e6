#pragma once
#include <string>

namespace vardelle::scrape {

// What showing a chapter asks of ReaderWindow. Every call has taken effect when it
// returns; once the window is gone every call does nothing.
class ReaderWindowOps {
public:
    virtual ~ReaderWindowOps() = default;

    virtual void set_caption(const std::string& text) = 0;
    // 透明标签1
    virtual void set_title_label(const std::string& text) = 0;
    // 编辑框_文本: its whole content, and its font size in points (face and weight kept).
    virtual void set_text(const std::string& text) = 0;
    virtual void set_text_font_size(int points) = 0;
    // 透明标签5
    virtual void set_length_label(const std::string& text) = 0;
};

}  // namespace vardelle::scrape
