#pragma once
// A book's markup read by libxml2, from its parsers' SAX events with no tree built: the XML
// parser first, and where a document is not well-formed XML the HTML parser, which makes
// sense of tag soup the way browsers do.
//
// Both run with no network and load no DTD or external entity; entities are never
// substituted wholesale (no XML_PARSE_NOENT) and libxml2's own limits stay on (nesting
// depth, entity amplification; no XML_PARSE_HUGE). Entity references the XML parser
// leaves standing are told as text here: an HTML named entity (&nbsp; in an XHTML 1.1
// document, whose DTD is never loaded) as its character, an entity the document declares
// as its replacement text when that is plain text, anything else not at all.

#include <string>
#include <string_view>

#include "base/expected.h"
#include "book/reader/markup_handler.h"

namespace vardelle::book {

// Tells `handler` what `document` holds, until it asks to stop. When the XML parser finds
// the document not well-formed, the handler is restarted and the HTML parser reads it
// again from its start. An XML document whose entities expand past libxml2's
// amplification limits (the "billion laughs") is refused instead, with libxml2's reason.
base::Expected<void, std::string> parse_markup(std::string_view document, MarkupHandler& handler);

}  // namespace vardelle::book
