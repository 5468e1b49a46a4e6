/*
 * Builds display lines by collapsing white space across any number of appended pieces: a
 * pending-space flag carries a space from one piece to the next, so "a " then " b" yield "a b".
 * take trims and resets the line. CappedLine stops appending once past its byte limit and cuts the
 * result on a character boundary.
 */
#include "book/reader/collapsed_line.h"

#include "text/utf8.h"

namespace vardelle::book {
namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Control characters other than white space: XML forbids them, the HTML parser lets
// some through, and no browser shows them.
bool is_control(char c) {
    // Bytes from 0x80 up belong to multibyte UTF-8 characters and are never taken as controls.
    return (static_cast<unsigned char>(c) < 0x20 && !is_white_space(c)) || c == 0x7F;
}

// Appends `text` without its control characters.
void append_shown(std::string& into, std::string_view text) {
    for (;;) {
        std::size_t control = 0;
        while (control < text.size() && !is_control(text[control])) ++control;
        into.append(text.substr(0, control));
        if (control == text.size()) return;
        text.remove_prefix(control + 1);
    }
}

// `line` without white space, no-break and ideographic spaces at either end.
std::string_view trimmed(std::string_view line) {
    // Loops until a pass removes nothing, since taking off a no-break space can expose white space
    // for trim_utf8, and the reverse.
    for (;;) {
        const std::string_view before = line;
        line = text::trim_utf8(line, " \t\n\r\f");
        while (line.starts_with(kNoBreakSpace)) line.remove_prefix(kNoBreakSpace.size());
        while (line.ends_with(kNoBreakSpace)) line.remove_suffix(kNoBreakSpace.size());
        if (line.size() == before.size()) return line;
    }
}

}  // namespace

void CollapsedLine::append(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_white_space(text[i])) {
            m_space_pending = true;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !is_white_space(text[end])) ++end;
        // The space goes in only before a following word and never at the start, so trailing white
        // space is never written.
        if (m_space_pending && !m_text.empty()) m_text += ' ';
        m_space_pending = false;
        append_shown(m_text, text.substr(i, end - i));
        i = end;
    }
}

void CollapsedLine::append_verbatim(std::string_view text) {
    if (m_space_pending && !m_text.empty()) m_text += ' ';
    m_space_pending = false;
    append_shown(m_text, text);
}

std::string CollapsedLine::take() {
    std::string line(trimmed(m_text));
    m_text.clear();
    m_space_pending = false;
    return line;
}

// append tests the limit before appending, so the line can run past max_bytes by one whole piece;
// the cut here bounds the result.
std::string CappedLine::take() { return std::string(text::utf8_prefix(m_line.take(), m_max_bytes)); }

std::string collapsed(std::string_view text) {
    CollapsedLine line;
    line.append(text);
    return line.take();
}

}  // namespace vardelle::book
