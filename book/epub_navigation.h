#pragma once
// The chapter names an EPUB gives in its table of contents, and the documents it marks
// as title page, cover or table of contents: from the EPUB 3 navigation document, the
// EPUB 2 NCX and the EPUB 2 guide of the package document.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace vardelle::book {

// The longest name kept for a chapter, title or author; a longer one is cut.
inline constexpr std::size_t kMaxNameBytes = 1024;

struct NavigationEntry {
    std::string path;   // the entry it leads to, fragment taken off
    std::string label;  // white space collapsed, never empty
};

struct Landmark {
    std::string path;
    std::string type;  // "titlepage", "cover", "toc" … (EPUB 3) or "title-page" … (EPUB 2)
};

struct EpubNavigation {
    std::vector<NavigationEntry> toc;  // nested entries flattened, in document order
    std::vector<Landmark> landmarks;
};

// The navigation document at entry `path`: its table of contents (the nav of epub:type
// "toc", or the first other nav when none says so) and its landmarks. Fails only when
// its entities expand too far.
base::Expected<EpubNavigation, std::string> read_navigation_document(std::string_view document,
                                                                     std::string_view path);

// The NCX at entry `path`: its navMap's navPoints, in document order.
base::Expected<EpubNavigation, std::string> read_ncx(std::string_view document,
                                                     std::string_view path);

}  // namespace vardelle::book
