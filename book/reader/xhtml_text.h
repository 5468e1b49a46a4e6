#pragma once
// A chapter's XHTML as reading text, laid out as a browser would show it in lines: block
// elements (p, div, h1–h6, li, blockquote, pre, tr, section …) and <br> end a line, white
// space inside a line collapses (except in <pre>), references are decoded, and the head,
// scripts, styles, images, ruby annotations and other things that are not the text are
// left out.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace vardelle::book {

// Joins the volumes a chapter opens and its own name in the chapter's name: "上卷 · 第1节".
inline constexpr std::string_view kVolumeSeparator = " · ";

// `document` in the shape of a chapter's text (book_source.h): each non-empty line
// indented by four spaces and ended by CR LF, empty lines left out. Headings that open the
// text and say `chapter_name` or one of its parts (white space collapsed) are left out
// too: the reader shows the name already. Fails, with the reason, when the text would grow past
// `max_bytes` or the document's entities expand past libxml2's limits.
base::Expected<std::string, std::string> reading_text(std::string_view document,
                                                      std::string_view chapter_name,
                                                      std::size_t max_bytes);

// The text of the first heading (h1–h6) in `document` that holds any, white space
// collapsed and cut at `max_bytes`; empty when there is none.
std::string first_heading(std::string_view document, std::size_t max_bytes);

}  // namespace vardelle::book
