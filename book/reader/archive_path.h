#pragma once
// Where a link inside an EPUB leads: hrefs in the package, navigation and NCX documents
// are URLs relative to the document that holds them, percent-escaped or not, often with
// a fragment. The answer is only ever a name to look up among the archive's entries;
// nothing here touches the file system, so a name with "../" in it finds nothing rather
// than a file outside.

#include <optional>
#include <string>
#include <string_view>

namespace vardelle::book {

// The entry name `href` leads to from the entry `from` (both as written in the book),
// without fragment or query and with "." and ".." resolved; nothing for a link out of the
// book (a scheme such as "http:") or one that does not parse.
std::optional<std::string> resolve_archive_path(std::string_view from, std::string_view href);

}  // namespace vardelle::book
