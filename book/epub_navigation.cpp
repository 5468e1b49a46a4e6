/*
 * Reads an EPUB's table of contents from either a navigation document or an NCX. The markup is fed
 * to a MarkupHandler subclass made for that kind, which gathers entries as elements open and
 * close. Each href is resolved against the document's own path, and a link that does not resolve
 * is dropped. read_with runs the whole parse before take, so take sees a finished document.
 */
#include "book/epub_navigation.h"

#include <optional>

#include "book/archive_path.h"
#include "book/collapsed_line.h"
#include "book/markup_parser.h"
#include "text/utf8.h"

namespace vardelle::book {
namespace {

using Next = MarkupHandler::Next;

// A name as the book gives it: collapsed and at most kMaxNameBytes.
class Label {
public:
    void append(std::string_view text) {
        // Text is dropped once the line is past kMaxNameBytes, so at most one chunk goes beyond
        // it. take then cuts it to the limit at a UTF-8 character boundary.
        if (m_line.size() <= kMaxNameBytes) m_line.append(text);
    }
    std::string take() { return std::string(text::utf8_prefix(m_line.take(), kMaxNameBytes)); }

private:
    CollapsedLine m_line;
};

class NavigationDocument final : public MarkupHandler {
public:
    explicit NavigationDocument(std::string_view path) : m_path(path) {}

    Next start_element(std::string_view name, const Attributes& attributes) override {
        if (same_markup_name(name, "nav")) {
            const std::optional<std::string> type = attributes.find("epub:type");
            // Every nav is pushed, even an unwanted one, so the stack matches its end tags. Tokens
            // are tested toc first: epub:type "toc landmarks" counts as a toc.
            m_navs.push_back(!type                                  ? Nav::untyped
                             : has_markup_token(*type, "toc")       ? Nav::toc
                             : has_markup_token(*type, "landmarks") ? Nav::landmarks
                                                                    : Nav::other);
        } else if (same_markup_name(name, "a") && !m_link && !m_navs.empty() &&
                   m_navs.back() != Nav::other) {
            m_link = Link{attributes.find("href").value_or(""),
                          attributes.find("epub:type").value_or(""), m_navs.back()};
        }
        return Next::go_on;
    }

    Next end_element(std::string_view name) override {
        if (same_markup_name(name, "nav") && !m_navs.empty()) {
            m_navs.pop_back();
        } else if (same_markup_name(name, "a") && m_link) {
            add_link();
            m_link.reset();
        }
        return Next::go_on;
    }

    Next text(std::string_view text) override {
        if (m_link) m_label.append(text);
        return Next::go_on;
    }

    // Rebuilt from m_path alone, so every stack and list is emptied.
    void restart() override { *this = NavigationDocument(m_path); }

    EpubNavigation take() {
        EpubNavigation navigation;
        // Links from untyped navs are used only when no toc link was found.
        navigation.toc = std::move(m_toc.empty() ? m_untyped : m_toc);
        navigation.landmarks = std::move(m_landmarks);
        return navigation;
    }

private:
    enum class Nav { toc, landmarks, untyped, other };
    struct Link {
        std::string href;
        std::string type;
        Nav nav;
    };

    void add_link() {
        std::string label = m_label.take();
        std::optional<std::string> path = resolve_archive_path(m_path, m_link->href);
        // The label was taken first, so a dropped link's text does not run into the next link's
        // label.
        if (!path) return;
        // Landmarks keep their epub:type and may have empty labels; toc and untyped entries need a
        // label.
        if (m_link->nav == Nav::landmarks) {
            m_landmarks.push_back({std::move(*path), std::move(m_link->type)});
        } else if (!label.empty()) {
            (m_link->nav == Nav::toc ? m_toc : m_untyped)
                .push_back({std::move(*path), std::move(label)});
        }
    }

    std::string m_path;
    std::vector<Nav> m_navs;  // the nav elements open, innermost last
    std::optional<Link> m_link;
    Label m_label;
    std::vector<NavigationEntry> m_toc;
    std::vector<NavigationEntry> m_untyped;  // from navs without a type, for want of a toc
    std::vector<Landmark> m_landmarks;
};

class Ncx final : public MarkupHandler {
public:
    explicit Ncx(std::string_view path) : m_path(path) {}

    Next start_element(std::string_view name, const Attributes& attributes) override {
        if (same_markup_name(name, "navMap")) {
            // navMap is counted as a depth, so nested maps close in step. Elements outside every
            // map are ignored.
            ++m_map_depth;
        } else if (m_map_depth == 0) {
            return Next::go_on;
        } else if (same_markup_name(name, "navPoint")) {
            // The index is taken before the point is added, so m_open holds indexes into m_points,
            // where a parent always comes before its children.
            m_open.push_back(m_points.size());
            m_points.emplace_back();
        } else if (same_markup_name(name, "navLabel") && !m_open.empty() &&
                   m_points[m_open.back()].label.empty()) {
            // Only a point still without a label takes one, so the first navLabel giving non-empty
            // text wins.
            m_label_owner = m_open.back();
        } else if (same_markup_name(name, "content") && !m_open.empty()) {
            Point& point = m_points[m_open.back()];
            // Only the first content src of each point is kept.
            if (!point.source) point.source = attributes.find("src");
        }
        return Next::go_on;
    }

    Next end_element(std::string_view name) override {
        if (same_markup_name(name, "navMap") && m_map_depth > 0) {
            --m_map_depth;
        } else if (same_markup_name(name, "navPoint") && !m_open.empty()) {
            m_open.pop_back();
        } else if (same_markup_name(name, "navLabel") && m_label_owner) {
            // The label goes to the point that opened this navLabel, even if other navPoints have
            // opened inside it since.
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
        for (Point& point : m_points) {
            // Points with no label or no src are skipped. The rest keep their opening order,
            // parents before children.
            if (point.label.empty() || !point.source) continue;
            if (std::optional<std::string> path = resolve_archive_path(m_path, *point.source)) {
                navigation.toc.push_back({std::move(*path), std::move(point.label)});
            }
        }
        return navigation;
    }

private:
    struct Point {
        std::string label;
        std::optional<std::string> source;
    };

    std::string m_path;
    int m_map_depth = 0;
    std::vector<Point> m_points;      // in the order they open
    std::vector<std::size_t> m_open;  // the navPoints open, innermost last
    // The navPoint whose first navLabel is open.
    std::optional<std::size_t> m_label_owner;
    Label m_label;
};

template <typename Reading>
base::Expected<EpubNavigation, std::string> read_with(std::string_view document,
                                                      std::string_view path) {
    Reading reading(path);
    // On a parse failure only its message is returned, and whatever the handler gathered is
    // dropped.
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

}  // namespace vardelle::book
