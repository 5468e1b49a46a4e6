#include "book/reader/archive_path.h"

#include <libxml/uri.h>

#include <algorithm>
#include <memory>

namespace vardelle::book {
namespace {

struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

struct UriFree {
    void operator()(xmlURI* uri) const { xmlFreeURI(uri); }
};

// libxml2 takes URIs, not IRIs: books write Chinese names and spaces unescaped, so escape
// every byte a URI may not hold, keeping the characters that give it its shape and the
// escapes already there.
XmlText escaped(std::string_view text) {
    const std::string terminated(text);
    return XmlText(xmlURIEscapeStr(reinterpret_cast<const xmlChar*>(terminated.c_str()),
                                   reinterpret_cast<const xmlChar*>("/#%?:@&=+$,;[]")));
}

// A relative path of plain names, none "." or "..", each byte allowed by `allowed`.
template <typename Allowed>
bool is_plain_path(std::string_view path, Allowed allowed) {
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (const char c : segment) {
            if (!allowed(c)) return false;
        }
        start = end + 1;
    }
    return true;
}

bool is_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

std::optional<std::string> resolve_archive_path(std::string_view from, std::string_view href) {
    if (href.find('\0') != std::string_view::npos || from.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Most links of a book are plain names beside or below their document, for which
    // libxml2's resolution comes to joining them to its folder; a book's thousands of
    // links are resolved at once that way.
    const std::size_t slash = from.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? "" : from.substr(0, slash + 1);
    // A fragment ("ch001.xhtml#第1章-雾", as pandoc links) only goes, unless it holds what
    // could make the whole link fail to parse: an escape or a second '#' or bracket.
    const std::size_t hash = href.find('#');
    const std::string_view href_path = href.substr(0, hash);
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view() : href.substr(hash + 1);
    if (!href_path.empty() && is_plain_path(href_path, is_unreserved) &&
        fragment.find_first_of("%#[]") == std::string_view::npos &&
        is_plain_path(folder.substr(0, folder.empty() ? 0 : folder.size() - 1),
                      [](char c) { return c != '%' && c != '#' && c != '?' && c != ':'; })) {
        return std::string(folder).append(href_path);
    }
    const XmlText relative = escaped(href);
    const XmlText base = escaped(from);
    if (!relative || !base) return std::nullopt;
    const XmlText resolved(xmlBuildURI(relative.get(), base.get()));
    if (!resolved) return std::nullopt;
    // Parsing takes the fragment and query off and undoes the escapes in the path.
    const std::unique_ptr<xmlURI, UriFree> uri(
        xmlParseURI(reinterpret_cast<const char*>(resolved.get())));
    if (!uri || uri->scheme != nullptr || uri->server != nullptr || uri->path == nullptr) {
        return std::nullopt;
    }
    std::string_view path = uri->path;
    // "/" is the root of the container.
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

}  // namespace vardelle::book
