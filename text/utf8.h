#pragma once
// Small facts of UTF-8 text that several parts need: where a character starts, trimming
// the spaces of Chinese text, cutting a text at a character boundary.

#include <cstddef>
#include <string_view>

namespace vardelle::text {

// The ideographic space U+3000, as UTF-8.
inline constexpr std::string_view kIdeographicSpaceUtf8 = "\xE3\x80\x80";

// A byte that continues a character rather than starting one.
constexpr bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// `text` without the ASCII characters of `blanks` and ideographic spaces at either end.
constexpr std::string_view trim_utf8(std::string_view text, std::string_view blanks = " ") {
    for (;;) {
        if (!text.empty() && blanks.find(text.front()) != std::string_view::npos) {
            text.remove_prefix(1);
        } else if (text.starts_with(kIdeographicSpaceUtf8)) {
            text.remove_prefix(kIdeographicSpaceUtf8.size());
        } else if (!text.empty() && blanks.find(text.back()) != std::string_view::npos) {
            text.remove_suffix(1);
        } else if (text.ends_with(kIdeographicSpaceUtf8)) {
            text.remove_suffix(kIdeographicSpaceUtf8.size());
        } else {
            return text;
        }
    }
}

// The first `max_bytes` bytes of `text` or fewer, never ending inside a character.
constexpr std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
    return text.substr(0, cut);
}

}  // namespace vardelle::text
