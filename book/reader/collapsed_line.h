#pragma once
// One line of text as a browser lays it out: runs of white space (space, tab, CR, LF, form
// feed) shown as one space, none at either end, other control characters not at all.
// No-break and ideographic spaces are kept inside a line, as a browser keeps them, but
// trimmed at its ends: in a book they only ever serve as an indent or a blank line, and
// the reader gives its own indent.

#include <cstddef>
#include <string>
#include <string_view>

namespace vardelle::book {

class CollapsedLine {
public:
    // Appends UTF-8 `text`, its white space collapsed.
    void append(std::string_view text);
    // Appends UTF-8 `text` with its white space as it stands (preformatted text), but
    // without line breaks, which the caller turns into lines.
    void append_verbatim(std::string_view text);

    // Bytes held so far, trailing white space included.
    std::size_t size() const { return m_text.size(); }
    // The line, trimmed, and the line emptied for the next.
    std::string take();

private:
    std::string m_text;
    bool m_space_pending = false;
};

// A collapsed line kept to at most `max_bytes` (cut on a character boundary): a name or a
// heading as a book gives it, however much text the book puts there.
class CappedLine {
public:
    explicit CappedLine(std::size_t max_bytes) : m_max_bytes(max_bytes) {}

    // Appends collapsed UTF-8 `text`; once past the limit, nothing more is kept.
    void append(std::string_view text) {
        if (m_line.size() <= m_max_bytes) m_line.append(text);
    }
    // The line, trimmed and cut to the limit, and the line emptied for the next.
    std::string take();

private:
    CollapsedLine m_line;
    std::size_t m_max_bytes;
};

// `text` as one collapsed, trimmed line.
std::string collapsed(std::string_view text);

}  // namespace vardelle::book
