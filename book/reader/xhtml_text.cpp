/*
 * Turns a chapter's XHTML into reading text, or finds its first heading, by feeding parse_markup's
 * element and text events to one of two handlers. Both derive from ShownText, which maps each tag
 * name to a Role through role_of. ShownText also keeps depth counts, so that everything inside a
 * left-out element is skipped and text inside <pre> keeps its line breaks. ReadingText builds
 * lines in a CollapsedLine and ends them at block, heading and break edges, stopping the parse
 * once a line or the text passes the byte limit. FirstHeading gathers text only inside headings
 * and stops at the first outermost heading that holds any.
 */
#include "book/reader/xhtml_text.h"

#include <unordered_map>

#include "book/reader/collapsed_line.h"
#include "book/reader/markup_parser.h"

namespace vardelle::book {
namespace {

using Next = MarkupHandler::Next;

// The part an element plays in the lines; any name missing from role_of's table is inline_text.
enum class Role { inline_text, block, heading, line_break, cell, preformatted, left_out };

Role role_of(std::string_view name) {
    static const std::unordered_map<std::string_view, Role> kRoles = [] {
        std::unordered_map<std::string_view, Role> roles;
        for (const std::string_view block :
             {"address",  "article",    "aside",   "blockquote", "body",  "caption", "center",
              "dd",       "details",    "dialog",  "dir",        "div",   "dl",      "dt",
              "fieldset", "figcaption", "figure",  "footer",     "form",  "header",  "hgroup",
              "hr",       "html",       "legend",  "li",         "main",  "menu",    "nav",
              "ol",       "p",          "section", "summary",    "table", "tbody",   "tfoot",
              "thead",    "tr",         "ul"}) {
            roles.emplace(block, Role::block);
        }
        for (const std::string_view heading : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
            roles.emplace(heading, Role::heading);
        }
        roles.emplace("br", Role::line_break);
        roles.emplace("td", Role::cell);
        roles.emplace("th", Role::cell);
        roles.emplace("pre", Role::preformatted);
        for (const std::string_view left_out :
             {"head", "title",   "script",   "style",  "noscript", "template", "svg",
              "math", "object",  "embed",    "iframe", "audio",    "video",    "canvas",
              "img",  "picture", "source",   "track",  "map",      "area",     "rp",
              "rt",   "select",  "textarea", "button"}) {
            roles.emplace(left_out, Role::left_out);
        }
        return roles;
    }();
    // Names are folded to ASCII lower case in a stack buffer; a name over 16 bytes is inline text,
    // which loses nothing, as every name in the table is shorter.
    char lower[16];
    if (name.size() > sizeof lower) return Role::inline_text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const auto found = kRoles.find(std::string_view(lower, name.size()));
    return found == kRoles.end() ? Role::inline_text : found->second;
}

// What every reader of a chapter shares: which part of the document is text to show.
class ShownText : public MarkupHandler {
protected:
    // Inside an element that is left out, with what it holds.
    bool left_out() const { return m_left_out_depth > 0; }
    bool preformatted() const { return m_preformatted_depth > 0; }

    // Keeps the depths; answers the role of the element, or left_out inside one.
    Role opened(std::string_view name) {
        const Role role = role_of(name);
        // Inside a left-out element every child raises the depth whatever its role, so each end
        // tag lowers it again and only the outermost end brings it back to zero.
        if (left_out() || role == Role::left_out) {
            ++m_left_out_depth;
            return Role::left_out;
        }
        if (role == Role::preformatted) ++m_preformatted_depth;
        return role;
    }
    Role closed(std::string_view name) {
        // End tags inside a left-out element are counted without looking at their names, which
        // relies on start and end events coming in balanced pairs.
        if (left_out()) {
            --m_left_out_depth;
            return Role::left_out;
        }
        const Role role = role_of(name);
        // A stray </pre> never drives the depth below zero.
        if (role == Role::preformatted && m_preformatted_depth > 0) --m_preformatted_depth;
        return role;
    }
    void restart_depths() {
        m_left_out_depth = 0;
        m_preformatted_depth = 0;
    }

private:
    int m_left_out_depth = 0;
    int m_preformatted_depth = 0;
};

class ReadingText final : public ShownText {
public:
    ReadingText(std::string_view chapter_name, std::size_t max_bytes)
        : m_chapter_name(collapsed(chapter_name)), m_max_bytes(max_bytes) {}

    Next start_element(std::string_view name, const Attributes&) override {
        at_edge(opened(name), Edge::start);
        return next();
    }

    Next end_element(std::string_view name) override {
        at_edge(closed(name), Edge::end);
        return next();
    }

    Next text(std::string_view text) override {
        if (left_out()) return Next::go_on;
        if (!preformatted()) {
            m_line.append(text);
        } else {
            // In <pre> each line break ends a line: LF, CR LF or CR alone (the empty line
            // between CR and LF goes, as every empty line does).
            for (;;) {
                const std::size_t end = text.find_first_of("\r\n");
                m_line.append_verbatim(text.substr(0, end));
                if (end == std::string_view::npos) break;
                end_line(LineKind::text);
                text.remove_prefix(end + 1);
            }
        }
        // The open line counts too, so one huge paragraph with no block end still stops the parse.
        if (m_line.size() > m_max_bytes) m_too_large = true;
        return next();
    }

    // Resets every field to a new reader's state, so a pass begun again starts with no text.
    void restart() override {
        restart_depths();
        m_line.take();
        m_text.clear();
        m_opening = true;
        m_too_large = false;
    }

    // The text so far, with the line still open.
    std::string finish() {
        // m_text is moved out, so finish gives the text only once; ask too_large after it, as the
        // last line can set it.
        end_line(LineKind::text);
        return std::move(m_text);
    }
    bool too_large() const { return m_too_large; }

private:
    enum class LineKind { text, heading };
    enum class Edge { start, end };

    // What the start or end of an element of `role` does to the lines.
    void at_edge(Role role, Edge edge) {
        switch (role) {
            case Role::heading:
                // A heading's start ends the text before it as plain text; only its end marks the
                // gathered line as a heading, the one kind end_line may drop.
                end_line(edge == Edge::end ? LineKind::heading : LineKind::text);
                break;
            case Role::block:
            case Role::preformatted:
                end_line(LineKind::text);
                break;
            case Role::line_break:
                // An end event for <br> does nothing, so one break ends one line.
                if (edge == Edge::start) end_line(LineKind::text);
                break;
            case Role::cell:
                m_line.append(" ");  // cells stand side by side
                break;
            case Role::inline_text:
            case Role::left_out:
                break;
        }
    }

    void end_line(LineKind kind) {
        const std::string line = m_line.take();
        if (line.empty()) return;
        // While m_opening holds, headings that say the name are dropped and m_opening stays true;
        // the first other non-empty line clears it, and after that no line is dropped.
        if (m_opening && kind == LineKind::heading && names_chapter(line)) return;
        m_opening = false;
        m_text.append("    ").append(line).append("\r\n");
        // The check follows the append, so the text may pass max_bytes by one line before parsing
        // stops; reading_text then fails.
        if (m_text.size() > m_max_bytes) m_too_large = true;
    }
    Next next() const { return m_too_large ? Next::stop : Next::go_on; }

    // Whether `line` is the chapter's name, or a volume or the chapter's own name in it.
    bool names_chapter(std::string_view line) const {
        // Example: for "上卷 · 第1节" the loop accepts "上卷", then "第1节" once no separator is left;
        // both the name and the line are white-space collapsed.
        if (line == m_chapter_name) return true;
        std::string_view rest = m_chapter_name;
        for (;;) {
            const std::size_t separator = rest.find(kVolumeSeparator);
            if (rest.substr(0, separator) == line) return true;
            if (separator == std::string_view::npos) return false;
            rest.remove_prefix(separator + kVolumeSeparator.size());
        }
    }

    std::string m_chapter_name;
    std::size_t m_max_bytes;
    CollapsedLine m_line;
    std::string m_text;
    bool m_opening = true;  // no line of text yet, only headings that say the name
    bool m_too_large = false;
};

class FirstHeading final : public ShownText {
public:
    explicit FirstHeading(std::size_t max_bytes) : m_line(max_bytes) {}

    Next start_element(std::string_view name, const Attributes&) override {
        // opened answers left_out inside a left-out element, so a heading inside, say, an svg is
        // never counted.
        if (opened(name) == Role::heading) ++m_heading_depth;
        return Next::go_on;
    }
    Next end_element(std::string_view name) override {
        // Only the outermost heading's end takes the line; end tags with no heading open are
        // ignored.
        if (closed(name) != Role::heading || m_heading_depth == 0) return Next::go_on;
        if (--m_heading_depth > 0) return Next::go_on;
        m_heading = m_line.take();
        // A heading that held no text leaves m_heading empty, and the parse goes on to the next
        // one.
        return m_heading.empty() ? Next::go_on : Next::stop;
    }
    Next text(std::string_view text) override {
        // Text outside headings is never kept, and m_line caps what is kept at max_bytes.
        if (m_heading_depth > 0 && !left_out()) m_line.append(text);
        return Next::go_on;
    }
    void restart() override {
        restart_depths();
        m_heading_depth = 0;
        m_line.take();
        m_heading.clear();
    }

    const std::string& heading() const { return m_heading; }

private:
    int m_heading_depth = 0;
    CappedLine m_line;
    std::string m_heading;
};

}  // namespace

base::Expected<std::string, std::string> reading_text(std::string_view document,
                                                      std::string_view chapter_name,
                                                      std::size_t max_bytes) {
    ReadingText reading(chapter_name, max_bytes);
    if (auto parsed = parse_markup(document, reading); !parsed) {
        return base::unexpected("its entities expand too far: " + parsed.error());
    }
    std::string text = reading.finish();
    if (reading.too_large()) {
        return base::unexpected("its text is longer than " + std::to_string(max_bytes) + " bytes");
    }
    return text;
}

std::string first_heading(std::string_view document, std::size_t max_bytes) {
    FirstHeading heading(max_bytes);
    // A parse failure gives an empty heading, just as a document without a heading does.
    if (!parse_markup(document, heading)) return {};
    return heading.heading();
}

}  // namespace vardelle::book
