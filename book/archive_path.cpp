#include "book/archive_path.h"

#include <libxml/uri.h>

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

}  // namespace

std::optional<std::string> resolve_archive_path(std::string_view from, std::string_view href) {
    if (href.find('\0') != std::string_view::npos || from.find('\0') != std::string_view::npos) {
        return std::nullopt;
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
