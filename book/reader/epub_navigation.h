#pragma once
// The chapter names an EPUB gives in its table of contents, and the documents it marks
// as title page, cover or table of contents: from the EPUB 3 navigation document, the
// EPUB 2 NCX and the EPUB 2 guide of the package document.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"

namespace vardelle::book {

// The longest name kept for a chapter, title or author; a longer one is cut.
inline constexpr std::size_t kMaxNameBytes = 1024;

struct NavigationEntry {
    std::string path;      // the entry it leads to, fragment taken off; empty for a heading
                           // that leads nowhere (a navigation document's <span>)
    std::string fragment;  // what follows '#' in the link, if anything
    std::string label;     // white space collapsed; may be empty
    std::size_t depth = 0; // 0 for the outermost entries, one more for each nesting
    std::string source;    // its data-source attribute: the page our books made it from
    bool failed = false;   // data-failed: a chapter our books could not download
};

struct Landmark {
    std::string path;
    std::string type;  // "titlepage", "cover", "toc" … (EPUB 3) or "title-page" … (EPUB 2)
};

struct EpubNavigation {
    std::vector<NavigationEntry> toc;  // nested entries flattened with their depth, in
                                       // document order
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

// Names the documents `toc` leads to, by entry (views into `toc`, which must outlive them). A document is named by the innermost entry
// that points at it: when a volume's entry and its first chapter's entry (nested in it)
// lead to the same document, the chapter's label is the name and the volume's goes before
// it, joined by kVolumeSeparator ("上卷 · 第1节"), so that every chapter keeps its own name
// and the list stays one row per document. A heading that leads nowhere (a <span>) goes
// before the first chapter it holds the same way. An entry whose nested entries stay
// inside its own document (sections at other fragments) keeps the name.
std::unordered_map<std::string_view, std::string> document_names(
    const std::vector<NavigationEntry>& toc);

}  // namespace vardelle::book
