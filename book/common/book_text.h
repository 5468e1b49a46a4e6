#pragma once
// The fixed words of a written book and the small text steps every format shares.

#include <string>
#include <string_view>

#include "text/codepage.h"

namespace vardelle::book {

// In UTF-8.
inline constexpr std::string_view kAuthorLabel = "作者：";
inline constexpr std::string_view kGenreLabel = "类型：";
// Before the book page's address in a TXT's header.
inline constexpr std::string_view kSourceLabel = "来源：";
// Names our EPUBs' writer in their package, so that a reader tells our books from others'.
inline constexpr std::string_view kGeneratorName = "Vardelle Reader";
inline constexpr std::string_view kFailedChapterLine = "（本章下载失败）";
// Stands for a title or name that is empty once trimmed.
inline constexpr std::string_view kUntitled = "未命名";

// `text` as one line: each CR and LF becomes a space.
inline std::string single_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return line;
}

// Appends the UTF-8 of GBK `text` with its zero bytes kept (the conversion itself stops at
// the first one).
inline void append_utf8(std::string& into, std::string_view gbk) {
    for (;;) {
        const std::size_t zero = gbk.find('\0');
        into += text::cp936_to_utf8(gbk.substr(0, zero));
        if (zero == std::string_view::npos) return;
        into += '\0';
        gbk.remove_prefix(zero + 1);
    }
}

}  // namespace vardelle::book
