/*
 * Reads an EPUB's container and package documents through two MarkupHandler subclasses that
 * parse_markup feeds element by element. Container watches rootfile elements, remembering the
 * first usable path and stopping at the first one of the package media type. Package builds an
 * EpubPackage as elements arrive: metadata text goes through a pointer to the field being filled,
 * while manifest items, spine itemrefs and guide references are added directly. take() settles the
 * NCX path once parsing is over. restart() puts each handler back to a fresh state, and Package
 * keeps its own path so links still resolve against it.
 */
#include "book/reader/epub_package.h"

#include "book/reader/archive_path.h"
#include "book/reader/collapsed_line.h"
#include "book/reader/markup_parser.h"

namespace vardelle::book {
namespace {

using Next = MarkupHandler::Next;

constexpr std::string_view kPackageMediaType = "application/oebps-package+xml";
constexpr std::string_view kNcxMediaType = "application/x-dtbncx+xml";

// Parameters after ';' and trailing spaces are dropped before comparing, so
// "application/xhtml+xml; charset=utf-8" still counts. The list holds the empty string, so an item
// with no media type counts as text.
bool holds_text(std::string_view media_type) {
    media_type = media_type.substr(0, media_type.find(';'));
    while (media_type.ends_with(' ')) media_type.remove_suffix(1);
    for (const std::string_view readable :
         {"", "application/xhtml+xml", "text/html", "image/svg+xml", "application/x-dtbook+xml",
          "text/x-oeb1-document"}) {
        if (same_markup_name(media_type, readable)) return true;
    }
    return false;
}

class Container final : public MarkupHandler {
public:
    Next start_element(std::string_view name, const Attributes& attributes) override {
        if (!same_markup_name(name, "rootfile")) return Next::go_on;
        std::optional<std::string_view> path = attributes.find("full-path");
        if (!path) return Next::go_on;
        // A path from the container's root, not a link.
        std::string_view relative = *path;
        while (relative.starts_with('/')) relative.remove_prefix(1);
        if (relative.empty()) return Next::go_on;
        // The fallback for package(): the first non-empty rootfile, whatever its media type.
        if (!m_any) m_any = std::string(relative);
        // Compared exactly with kPackageMediaType, not through same_markup_name, so only that
        // exact spelling is preferred.
        if (attributes.find("media-type").value_or("") != kPackageMediaType) return Next::go_on;
        m_package = std::string(relative);
        // The first rootfile of the package media type wins, and the rest of the container is not
        // read.
        return Next::stop;
    }
    Next end_element(std::string_view) override { return Next::go_on; }
    Next text(std::string_view) override { return Next::go_on; }
    void restart() override { *this = Container(); }

    // The rootfile of the package media type if one was seen, else the first rootfile; nothing
    // when neither was found.
    std::optional<std::string> package() const { return m_package ? m_package : m_any; }

private:
    std::optional<std::string> m_package;
    std::optional<std::string> m_any;
};

class Package final : public MarkupHandler {
public:
    explicit Package(std::string_view path) : m_path(path) {}

    Next start_element(std::string_view name, const Attributes& attributes) override {
        if (same_markup_name(name, "package")) {
            m_unique_identifier = attributes.find("unique-identifier").value_or("");
        } else if (same_markup_name(name, "metadata")) {
            // A counter rather than a flag, so a nested metadata element does not end the metadata
            // early when it closes.
            ++m_metadata_depth;
        } else if (m_metadata_depth > 0 && m_field == nullptr) {
            if (same_markup_name(name, "identifier")) {
                // Example: an unmarked dc:identifier "a" is read first, then the one whose id
                // matches unique-identifier. The field is cleared here, so the empty-field check
                // at the end tag lets the unique one fill it. If the unique one comes first, later
                // identifiers find the field already full.
                const bool unique = !m_unique_identifier.empty() &&
                                    attributes.find("id").value_or("") == m_unique_identifier;
                // The unique one replaces a first one read before it.
                if (unique && !m_identifier_is_unique) {
                    m_package.identifier.clear();
                    m_identifier_is_unique = true;
                }
                m_field = &m_package.identifier;
            }
            if (same_markup_name(name, "title")) m_field = &m_package.title;
            if (same_markup_name(name, "creator")) m_field = &m_package.author;
            if (same_markup_name(name, "source")) m_field = &m_package.source;
            if (same_markup_name(name, "subject")) m_field = &m_package.genre;
            // Only an end tag of this same name closes the field.
            if (m_field != nullptr) m_field_name = name;
            // Only the first generator meta is kept.
            if (same_markup_name(name, "meta") && m_package.generator.empty() &&
                same_markup_name(attributes.find("name").value_or(""), "generator")) {
                m_package.generator = collapsed(attributes.find("content").value_or(""));
            }
        } else if (same_markup_name(name, "item")) {
            add_item(attributes);
        } else if (same_markup_name(name, "spine")) {
            m_ncx_id = attributes.find("toc").value_or("");
        } else if (same_markup_name(name, "itemref")) {
            if (const std::optional<std::string_view> idref = attributes.find("idref")) {
                // Only linear="no" marks an item non-linear; a missing attribute counts as linear.
                const bool linear = !same_markup_name(attributes.find("linear").value_or(""), "no");
                m_package.spine.push_back({std::string(*idref), linear});
            }
        } else if (same_markup_name(name, "reference")) {
            const std::optional<std::string_view> href = attributes.find("href");
            std::optional<std::string> path =
                href ? resolve_archive_path(m_path, *href) : std::nullopt;
            // References whose href does not resolve inside the book are dropped.
            if (path) {
                m_package.guide.push_back(
                    {std::move(*path), std::string(attributes.find("type").value_or(""))});
            }
        }
        return Next::go_on;
    }

    Next end_element(std::string_view name) override {
        if (same_markup_name(name, "metadata") && m_metadata_depth > 0) {
            --m_metadata_depth;
        } else if (m_field != nullptr && same_markup_name(name, m_field_name)) {
            // The first of each that says something.
            std::string value = m_value.take();
            // The first non-empty value wins: an empty dc:title followed by a filled one yields
            // the filled one. m_value is capped at kMaxNameBytes.
            if (m_field->empty()) *m_field = std::move(value);
            m_field = nullptr;
        }
        return Next::go_on;
    }

    Next text(std::string_view text) override {
        // Text outside a field is ignored.
        if (m_field != nullptr) m_value.append(text);
        return Next::go_on;
    }

    void restart() override { *this = Package(m_path); }

    // Call after parsing and only once, as it moves the package out. Example: spine toc="ncx" with
    // a manifest item of id "ncx" gives that item's path; an unknown or missing id falls back to
    // the first NCX-typed item.
    EpubPackage take() {
        if (const auto named = m_package.manifest.find(m_ncx_id);
            !m_ncx_id.empty() && named != m_package.manifest.end()) {
            m_package.ncx_path = named->second.path;
        } else {
            m_package.ncx_path = m_first_ncx_path;
        }
        return std::move(m_package);
    }

private:
    void add_item(const Attributes& attributes) {
        const std::optional<std::string_view> id = attributes.find("id");
        // Items without an id are dropped.
        if (!id) return;
        const auto [added, fresh] = m_package.manifest.try_emplace(std::string(*id));
        if (!fresh) return;  // the first item of an id counts
        ManifestItem& item = added->second;
        if (const std::optional<std::string_view> href = attributes.find("href")) {
            // An href that does not resolve, or a missing href, leaves the path empty, which later
            // marks the item unusable.
            item.path = resolve_archive_path(m_path, *href).value_or("");
        }
        const std::string_view media_type = attributes.find("media-type").value_or("");
        item.holds_text = holds_text(media_type);
        // The first item whose properties hold the token "nav".
        if (m_package.navigation_path.empty() &&
            has_markup_token(attributes.find("properties").value_or(""), "nav")) {
            m_package.navigation_path = item.path;
        }
        if (m_first_ncx_path.empty() && same_markup_name(media_type, kNcxMediaType)) {
            m_first_ncx_path = item.path;
        }
    }

    std::string m_path;
    EpubPackage m_package;
    std::string m_ncx_id;  // the spine's toc attribute
    std::string m_first_ncx_path;
    int m_metadata_depth = 0;
    std::string m_unique_identifier;  // the id of the dc:identifier that names the book
    bool m_identifier_is_unique = false;
    std::string* m_field = nullptr;  // title or author while inside one
    std::string m_field_name;
    CappedLine m_value{kMaxNameBytes};
};

}  // namespace

std::optional<std::string> package_path(std::string_view container) {
    Container reading;
    // A container that cannot be parsed names no package.
    if (!parse_markup(container, reading)) return std::nullopt;
    return reading.package();
}

base::Expected<EpubPackage, std::string> read_package(std::string_view document,
                                                      std::string_view path) {
    Package reading(path);
    // Parse errors are passed up unchanged; read_package_document in epub_source.cpp reports them
    // as too large.
    if (auto parsed = parse_markup(document, reading); !parsed) {
        return base::unexpected(parsed.error());
    }
    return reading.take();
}

}  // namespace vardelle::book
