#include "find/hit_line.h"

#include "text/utf8.h"

namespace vardelle::find {
namespace {

constexpr std::string_view kEllipsis = "…";

bool is_line_break(char byte) { return byte == '\r' || byte == '\n'; }

// The length of the character at `at` (a byte that is none counts as one).
std::size_t character_length(std::string_view text, std::size_t at) {
    const std::size_t length = text::utf8_character_length(text.substr(at));
    return length == 0 ? 1 : length;
}

bool is_space_at(std::string_view text, std::size_t at, std::size_t length) {
    return is_find_space(text::utf8_code_point(text.substr(at), length));
}

// Whether bytes [from, to) of `text` hold anything but white space.
bool holds_words(std::string_view text, std::size_t from, std::size_t to) {
    while (from < to) {
        const std::size_t length = character_length(text, from);
        if (!is_space_at(text, from, length)) return true;
        from += length;
    }
    return false;
}

}  // namespace

HitLine hit_line(std::string_view text, TextSpan hit) {
    // Back to the paragraph's start or kCharactersBefore characters.
    std::size_t first = hit.begin;
    for (std::size_t taken = 0; taken < kCharactersBefore && first > 0; ++taken) {
        if (is_line_break(text[first - 1])) break;
        do --first;
        while (first > 0 && text::is_utf8_continuation(text[first]));
    }
    std::size_t paragraph_start = first;
    while (paragraph_start > 0 && !is_line_break(text[paragraph_start - 1])) --paragraph_start;

    // On to the end of the paragraph the hit ends in, or kCharactersAfter characters.
    std::size_t last = hit.end;
    for (std::size_t taken = 0; taken < kCharactersAfter && last < text.size(); ++taken) {
        if (is_line_break(text[last])) break;
        last += character_length(text, last);
    }
    std::size_t paragraph_end = last;
    while (paragraph_end < text.size() && !is_line_break(text[paragraph_end])) ++paragraph_end;

    HitLine line;
    std::string& out = line.text;
    if (holds_words(text, paragraph_start, first)) out += kEllipsis;
    // A run of white space shows as one space, and only between words.
    bool space_due = false;
    bool words_out = false;
    const auto flush_space = [&] {
        if (space_due && words_out) out += ' ';
        space_due = false;
    };
    for (std::size_t at = first; at < last;) {
        if (at == hit.begin) {
            // A hit starts with a character that counts: the space before it goes first.
            flush_space();
            line.mark.begin = out.size();
        }
        if (at == hit.end) line.mark.end = out.size();
        const std::size_t length = character_length(text, at);
        if (is_space_at(text, at, length)) {
            space_due = true;
        } else {
            flush_space();
            out.append(text.substr(at, length));
            words_out = true;
        }
        at += length;
    }
    if (last == hit.end) line.mark.end = out.size();
    if (holds_words(text, last, paragraph_end)) out += kEllipsis;
    return line;
}

}  // namespace vardelle::find
