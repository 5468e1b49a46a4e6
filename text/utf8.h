#pragma once
// Small facts of UTF-8 text that several parts need: where a character starts, trimming
// the spaces of Chinese text, cutting a text at a character boundary, telling well-formed
// UTF-8 and repairing what is not.

#include <cstddef>
#include <string>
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

// The length of the well-formed UTF-8 character at the start of `text` (1 to 4), or 0
// when it starts with none: a stray continuation byte, a cut-off sequence, an overlong
// form, a surrogate or a code point past U+10FFFF.
constexpr std::size_t utf8_character_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned second_min = 0x80;
    unsigned second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_min = 0xA0;  // overlong
        if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_min = 0x90;  // overlong
        if (lead == 0xF4) second_max = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < second_min || byte(1) > second_max) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_utf8_continuation(text[i])) return 0;
    }
    return length;
}

// The code point of the well-formed character of `length` bytes (utf8_character_length)
// at the start of `text`.
constexpr char32_t utf8_code_point(std::string_view text, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length <= 1) return byte(0);
    char32_t value = byte(0) & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3Fu);
    return value;
}

// Whether all of `text` is well-formed UTF-8.
constexpr bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8_character_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// The replacement character U+FFFD, as UTF-8.
inline constexpr std::string_view kReplacementCharacterUtf8 = "\xEF\xBF\xBD";

// Appends `text` to `into` with each byte that starts no well-formed character replaced by
// U+FFFD.
inline void append_utf8_repaired(std::string& into, std::string_view text) {
    while (!text.empty()) {
        std::size_t valid = 0;
        while (valid < text.size()) {
            const std::size_t length = utf8_character_length(text.substr(valid));
            if (length == 0) break;
            valid += length;
        }
        into.append(text.substr(0, valid));
        text.remove_prefix(valid);
        if (!text.empty()) {
            into.append(kReplacementCharacterUtf8);
            text.remove_prefix(1);
        }
    }
}

}  // namespace vardelle::text
