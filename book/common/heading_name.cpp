#include "book/common/heading_name.h"

#include "book/common/book_text.h"

namespace vardelle::book {
namespace {

constexpr std::string_view kIdeographicSpaceGbk = "\xA1\xA1";

// One character of GBK text: its bytes, and at most how many bytes it takes in UTF-8
// (the conversion gives one "?" for a byte it cannot read).
struct GbkCharacter {
    std::string_view bytes;
    std::size_t utf8_bytes;
};

GbkCharacter character_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {text.substr(at, 1), 1};
    // 0x80 (the euro sign in CP936) and 0xFF stand alone; a lead byte takes the next.
    const bool pair = lead >= 0x81 && lead <= 0xFE && at + 1 < text.size();
    return {text.substr(at, pair ? 2 : 1), 3};
}

bool is_white_space(std::string_view character) {
    if (character.size() != 1) return false;
    const char c = character.front();
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool is_control(std::string_view character) {
    if (character.size() != 1) return false;
    const auto c = static_cast<unsigned char>(character.front());
    return c < 0x20 || c == 0x7F;
}

}  // namespace

std::string heading_name(std::string_view name_gbk) {
    std::string name;
    name.reserve(name_gbk.size());
    std::size_t utf8_bytes = 0;  // of `name` up to its end, at most
    std::size_t solid_end = 0;   // `name` up to its last character that is not blank
    bool space_pending = false;
    for (std::size_t at = 0; at < name_gbk.size();) {
        const GbkCharacter character = character_at(name_gbk, at);
        at += character.bytes.size();
        if (is_white_space(character.bytes)) {
            space_pending = solid_end > 0;
            continue;
        }
        if (is_control(character.bytes)) continue;
        const bool blank = character.bytes == kIdeographicSpaceGbk;
        if (blank && solid_end == 0) continue;  // an indent
        // A space before it when one was pending, and only inside the name.
        const std::size_t before = space_pending ? 1 : 0;
        if (utf8_bytes + before + character.utf8_bytes > kMaxHeadingBytes) break;
        if (space_pending) name += ' ';
        name.append(character.bytes);
        utf8_bytes += before + character.utf8_bytes;
        space_pending = false;
        if (!blank) solid_end = name.size();
    }
    name.resize(solid_end);
    if (name.empty()) return text::utf8_to_cp936(kUntitled);
    return name;
}

bool is_heading_name(std::string_view name_gbk) {
    if (name_gbk.empty()) return false;
    std::size_t utf8_bytes = 0;
    bool after_space = true;  // nothing may begin with a space
    std::string_view last;
    for (std::size_t at = 0; at < name_gbk.size();) {
        const GbkCharacter character = character_at(name_gbk, at);
        at += character.bytes.size();
        if (is_white_space(character.bytes) || is_control(character.bytes)) {
            if (character.bytes != " " || after_space) return false;
            after_space = true;
        } else {
            if (at == character.bytes.size() && character.bytes == kIdeographicSpaceGbk) {
                return false;
            }
            after_space = false;
        }
        utf8_bytes += character.utf8_bytes;
        last = character.bytes;
    }
    return !after_space && last != kIdeographicSpaceGbk && utf8_bytes <= kMaxHeadingBytes;
}

}  // namespace vardelle::book
