#pragma once
// What an EPUB's container and package documents say: where the package is, the book's
// title and author, its manifest, spine and guide.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "book/reader/epub_navigation.h"

namespace vardelle::book {

struct ManifestItem {
    std::string path;  // the entry it names; empty when its href leads out of the book
    // Of a media type that holds text to read (XHTML, HTML, SVG, DTBook, OEB 1; or none
    // given) rather than an image or a style sheet.
    bool holds_text = false;
};

struct SpineItem {
    std::string idref;
    bool linear = true;  // linear="no" marks a document read only through links
};

struct EpubPackage {
    std::string title;   // the first dc:title, white space collapsed; may be empty
    std::string author;  // the first dc:creator, likewise
    std::string source;  // the first dc:source, likewise
    std::string genre;   // the first dc:subject, likewise
    // The dc:identifier the package's unique-identifier names, else the first; likewise.
    std::string identifier;
    // The content of the first <meta name="generator">: who wrote the book, if it says.
    std::string generator;
    std::unordered_map<std::string, ManifestItem> manifest;  // by id
    std::vector<SpineItem> spine;
    std::vector<Landmark> guide;  // EPUB 2's guide references
    // The first manifest item with property "nav"; empty when there is none.
    std::string navigation_path;
    // The item the spine's toc attribute names, or else the first item of the NCX media
    // type; empty when there is none.
    std::string ncx_path;
};

// The entry name of the package document from META-INF/container.xml: the first rootfile
// of media type application/oebps-package+xml, or the first rootfile at all when none
// says so; nothing when there is none.
std::optional<std::string> package_path(std::string_view container);

// The package document at entry `path`. Fails only when its entities expand too far.
base::Expected<EpubPackage, std::string> read_package(std::string_view document,
                                                      std::string_view path);

}  // namespace vardelle::book
