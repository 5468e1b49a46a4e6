/*
 * Reads an EPUB's table of contents from a navigation document or an NCX, and names each document
 * after that table. NavigationDocument and Ncx are markup handlers: parse_markup calls their
 * start_element, text and end_element in document order, they gather entries with depths, and
 * read_with then calls take to hand them over. document_names rebuilds the tree from the flat
 * entries' depths and names each document after its innermost entry, preceded by the labels of
 * enclosing entries that open with the same document.
 */
#include "book/reader/epub_navigation.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "book/reader/archive_path.h"
#include "book/reader/collapsed_line.h"
#include "book/reader/markup_parser.h"
#include "book/reader/xhtml_text.h"
#include "text/utf8.h"

namespace vardelle::book {
namespace {

using Next = MarkupHandler::Next;

// The fragment as written, escapes kept; empty when the link has none.
std::string fragment_of(std::string_view href) {
    const std::size_t hash = href.find('#');
    return hash == std::string_view::npos ? std::string() : std::string(href.substr(hash + 1));
}

class NavigationDocument final : public MarkupHandler {
public:
    explicit NavigationDocument(std::string_view path) : m_path(path) {}

    Next start_element(std::string_view name, const Attributes& attributes) override {
        if (same_markup_name(name, "nav")) {
            const std::optional<std::string_view> type = attributes.find("epub:type");
            m_navs.push_back({!type                                  ? Nav::untyped
                              : has_markup_token(*type, "toc")       ? Nav::toc
                              : has_markup_token(*type, "landmarks") ? Nav::landmarks
                                                                     : Nav::other,
                              0});
        } else if (m_navs.empty() || m_navs.back().kind == Nav::other || m_entry) {
            // Inside a nav of another type, outside every nav, or within an entry already open, no
            // element starts anything, so markup nested in a link adds only its text.
            return Next::go_on;
        } else if (same_markup_name(name, "ol") || same_markup_name(name, "ul")) {
            ++m_navs.back().lists;
        } else if (same_markup_name(name, "a")) {
            const std::optional<std::string_view> href = attributes.find("href");
            // A link without href is kept as a heading that leads nowhere; the data-source value
            // and whether data-failed is present go along with it.
            m_entry = Entry{href ? std::optional<std::string>(*href) : std::nullopt,
                            std::string(attributes.find("epub:type").value_or("")),
                            std::string(name),
                            std::string(attributes.find("data-source").value_or("")),
                            attributes.find("data-failed").has_value()};
        } else if (same_markup_name(name, "span")) {
            m_entry = Entry{std::nullopt, {}, std::string(name), {}, false};
        }
        return Next::go_on;
    }

    Next end_element(std::string_view name) override {
        if (same_markup_name(name, "nav") && !m_navs.empty()) {
            m_navs.pop_back();
        } else if (m_entry && same_markup_name(name, m_entry->element)) {
            add_entry();
            m_entry.reset();
        } else if (!m_entry && !m_navs.empty() && m_navs.back().lists > 0 &&
                   (same_markup_name(name, "ol") || same_markup_name(name, "ul"))) {
            --m_navs.back().lists;
        }
        return Next::go_on;
    }

    Next text(std::string_view text) override {
        if (m_entry) m_label.append(text);
        return Next::go_on;
    }

    // Clears everything gathered, keeping only the path, so if the parser starts the document
    // over, no entry is added twice.
    void restart() override { *this = NavigationDocument(m_path); }

    EpubNavigation take() {
        EpubNavigation navigation;
        // Untyped navs serve only when the typed toc gave no entry at all, even if a nav marked
        // toc was there.
        navigation.toc = std::move(m_toc.empty() ? m_untyped : m_toc);
        navigation.landmarks = std::move(m_landmarks);
        return navigation;
    }

private:
    enum class Nav { toc, landmarks, untyped, other };
    struct OpenNav {
        Nav kind;
        std::size_t lists;  // its lists open: the depth of an entry, plus one
    };
    // A link (<a>) or a heading that leads nowhere (<span>) being read.
    struct Entry {
        std::optional<std::string> href;
        std::string type;
        std::string element;
        std::string source;
        bool failed = false;
    };

    void add_entry() {
        // The label is taken first so that the capped line is empty for the next entry even when
        // this one is dropped.
        std::string label = m_label.take();
        const OpenNav& nav = m_navs.back();
        std::optional<std::string> path;
        if (m_entry->href) {
            path = resolve_archive_path(m_path, *m_entry->href);
            // A link that does not resolve inside the book, such as one to a website, drops the
            // entry, label and all.
            if (!path) return;
        }
        if (nav.kind == Nav::landmarks) {
            if (path) m_landmarks.push_back({std::move(*path), std::move(m_entry->type)});
            return;
        }
        // Depth is the lists open minus one: nav>ol>li>a gives 0, nav>ol>li>ol>li>a gives 1. An
        // entry with neither link nor label is dropped.
        if (!path && label.empty()) return;
        (nav.kind == Nav::toc ? m_toc : m_untyped)
            .push_back({path.value_or(""), m_entry->href ? fragment_of(*m_entry->href) : "",
                        std::move(label), nav.lists > 0 ? nav.lists - 1 : 0,
                        std::move(m_entry->source), m_entry->failed});
    }

    std::string m_path;
    std::vector<OpenNav> m_navs;  // the nav elements open, innermost last
    std::optional<Entry> m_entry;
    CappedLine m_label{kMaxNameBytes};
    std::vector<NavigationEntry> m_toc;
    std::vector<NavigationEntry> m_untyped;  // from navs without a type, for want of a toc
    std::vector<Landmark> m_landmarks;
};

class Ncx final : public MarkupHandler {
public:
    explicit Ncx(std::string_view path) : m_path(path) {}

    Next start_element(std::string_view name, const Attributes& attributes) override {
        // Only elements inside a navMap count; nested navMaps are counted so that leaving an inner
        // one does not end the reading.
        if (same_markup_name(name, "navMap")) {
            ++m_map_depth;
        } else if (m_map_depth == 0) {
            return Next::go_on;
        } else if (same_markup_name(name, "navPoint")) {
            // A navPoint's depth is the number of navPoints open around it:
            // navMap>navPoint>navPoint gives 0 and 1. Points are stored as they open, so a parent
            // precedes its children.
            m_open.push_back(m_points.size());
            m_points.push_back({{}, std::nullopt, m_open.size() - 1});
        } else if (same_markup_name(name, "navLabel") && !m_open.empty() &&
                   m_points[m_open.back()].label.empty()) {
            // A navLabel belongs to the innermost open point and is read only while that point has
            // no label yet, so a later navLabel does not replace a nonempty first one.
            m_label_owner = m_open.back();
        } else if (same_markup_name(name, "content") && !m_open.empty()) {
            Point& point = m_points[m_open.back()];
            // The first content with a src sets the point's link; later ones are ignored.
            if (!point.source) {
                if (const std::optional<std::string_view> source = attributes.find("src")) {
                    point.source = std::string(*source);
                }
            }
        }
        return Next::go_on;
    }

    Next end_element(std::string_view name) override {
        if (same_markup_name(name, "navMap") && m_map_depth > 0) {
            --m_map_depth;
        } else if (same_markup_name(name, "navPoint") && !m_open.empty()) {
            m_open.pop_back();
        } else if (same_markup_name(name, "navLabel") && m_label_owner) {
            m_points[*m_label_owner].label = m_label.take();
            m_label_owner.reset();
        }
        return Next::go_on;
    }

    Next text(std::string_view text) override {
        if (m_label_owner) m_label.append(text);
        return Next::go_on;
    }

    void restart() override { *this = Ncx(m_path); }

    EpubNavigation take() {
        EpubNavigation navigation;
        navigation.toc.reserve(m_points.size());
        for (Point& point : m_points) {
            std::optional<std::string> path;
            if (point.source) {
                // Sources resolve against the NCX's own path; one leading out of the book drops
                // the point, as does having neither link nor label.
                path = resolve_archive_path(m_path, *point.source);
                if (!path) continue;
            }
            if (!path && point.label.empty()) continue;
            navigation.toc.push_back({path.value_or(""),
                                      point.source ? fragment_of(*point.source) : "",
                                      std::move(point.label), point.depth, {}, false});
        }
        return navigation;
    }

private:
    struct Point {
        std::string label;
        std::optional<std::string> source;
        std::size_t depth;
    };

    std::string m_path;
    int m_map_depth = 0;
    std::vector<Point> m_points;      // in the order they open
    std::vector<std::size_t> m_open;  // the navPoints open, innermost last
    // The navPoint whose first navLabel is open.
    std::optional<std::size_t> m_label_owner;
    CappedLine m_label{kMaxNameBytes};
};

template <typename Reading>
base::Expected<EpubNavigation, std::string> read_with(std::string_view document,
                                                      std::string_view path) {
    Reading reading(path);
    // A parse failure's message is passed up unchanged, and nothing gathered so far is returned.
    if (auto parsed = parse_markup(document, reading); !parsed) {
        return base::unexpected(parsed.error());
    }
    return reading.take();
}

}  // namespace

base::Expected<EpubNavigation, std::string> read_navigation_document(std::string_view document,
                                                                     std::string_view path) {
    return read_with<NavigationDocument>(document, path);
}

base::Expected<EpubNavigation, std::string> read_ncx(std::string_view document,
                                                     std::string_view path) {
    return read_with<Ncx>(document, path);
}

std::unordered_map<std::string_view, std::string> document_names(
    const std::vector<NavigationEntry>& toc) {
    constexpr std::size_t kNowhere = SIZE_MAX;
    const std::size_t count = toc.size();

    // Each document as a number; kNowhere for a heading that leads nowhere.
    std::unordered_map<std::string_view, std::size_t> numbers;
    numbers.reserve(count);
    std::vector<std::size_t> document(count, kNowhere);
    for (std::size_t i = 0; i < count; ++i) {
        // emplace keeps the number of a path seen before, so documents are numbered in order of
        // first appearance: in the example a.xhtml is 0 and b.xhtml 1.
        if (!toc[i].path.empty()) document[i] = numbers.emplace(toc[i].path, numbers.size()).first->second;
    }

    // The tree the depths describe: each entry's parent and the end of its nested entries.
    std::vector<std::size_t> parent(count, kNowhere), end(count, count);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < count; ++i) {
        // Each entry closes every open entry at its depth or deeper and sets their end to its own
        // index; entries never closed keep end = count. In the example end is 3, 2, 3.
        while (!open.empty() && toc[open.back()].depth >= toc[i].depth) {
            end[open.back()] = i;
            open.pop_back();
        }
        if (!open.empty()) parent[i] = open.back();
        open.push_back(i);
    }

    // Bottom up: the documents an entry's subtree leads to (the least and greatest number:
    // two differ when it leads to more than one), and the first it leads to.
    std::vector<std::size_t> least(document), greatest(count, 0), first(document);
    for (std::size_t i = 0; i < count; ++i) {
        if (document[i] != kNowhere) greatest[i] = document[i];
    }
    for (std::size_t i = count; i-- > 0;) {
        // Reverse order makes each nested entry final before its parent; an entry with no document
        // takes the first document of its first nested entry.
        if (first[i] == kNowhere && i + 1 < end[i]) first[i] = first[i + 1];
        const std::size_t up = parent[i];
        // A subtree leading nowhere leaves its parent's range as it is. In the example entry 0
        // ends with least 0 and greatest 1, so it leads elsewhere.
        if (up == kNowhere || least[i] == kNowhere) continue;
        least[up] = least[up] == kNowhere ? least[i] : std::min(least[up], least[i]);
        greatest[up] = std::max(greatest[up], greatest[i]);
    }
    const auto leads_elsewhere = [&](std::size_t i) { return least[i] != greatest[i]; };

    // The next entry with a label that leads to the same document.
    std::vector<std::size_t> next_same(count, kNowhere);
    // Indexed by document number; during the backward scan it holds, for each document, the
    // nearest later entry with a label.
    std::vector<std::size_t> later(numbers.size(), kNowhere);
    for (std::size_t i = count; i-- > 0;) {
        if (document[i] == kNowhere || toc[i].label.empty()) continue;
        next_same[i] = later[document[i]];
        later[document[i]] = i;
    }

    std::unordered_map<std::string_view, std::string> names;
    names.reserve(numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (document[i] == kNowhere || toc[i].label.empty() || names.contains(toc[i].path)) continue;
        // Down to the innermost entry for the document: one nested in a volume's entry, or
        // one that leads to the very same place.
        std::size_t own = i;
        for (std::size_t inner = next_same[own]; inner < end[own]; inner = next_same[own]) {
            // The descent stops at an entry for another place in a document that the whole subtree
            // keeps to, so a chapter listing its own sections keeps the chapter's label.
            if (!leads_elsewhere(own) && toc[inner].fragment != toc[own].fragment) break;
            own = inner;
        }
        // The entries around it that open with this document give their labels first.
        std::vector<std::string_view> volumes;
        // The walk stops at the first enclosing entry that opens with another document, so a
        // volume's label goes only onto the name of the document it opens with.
        for (std::size_t up = parent[own]; up != kNowhere && first[up] == document[i]; up = parent[up]) {
            if (!toc[up].label.empty()) volumes.push_back(toc[up].label);
        }
        std::string name;
        for (auto volume = volumes.rbegin(); volume != volumes.rend(); ++volume) {
            name.append(*volume).append(kVolumeSeparator);
        }
        // However deep the volumes go, the chapter's own name stays in view.
        if (name.size() > kMaxNameBytes) {
            // The separator after the cut keeps the chapter's label apart from a volume label cut
            // short.
            name = std::string(text::utf8_prefix(name, kMaxNameBytes)).append(kVolumeSeparator);
        }
        name += toc[own].label;
        names.emplace(toc[i].path, std::move(name));
    }
    return names;
}

}  // namespace vardelle::book
