#pragma once
// What a reader of a book's markup (container, package, navigation, chapters) is told as
// libxml2 walks a document: elements opening and closing, and their text, in document
// order. The same for well-formed XML and for tag soup (markup_parser.h), so each reader
// is written once.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vardelle::book {

class MarkupHandler {
public:
    enum class Next { go_on, stop };

    // The attributes of the element just opened, valid during start_element only.
    class Attributes {
    public:
        // The value of the attribute with this qualified name ("href", "full-path",
        // "epub:type"; letter case ignored), nothing when the element has none. The view
        // lasts as long as the Attributes do: copy what is kept.
        virtual std::optional<std::string_view> find(std::string_view name) const = 0;

    protected:
        ~Attributes() = default;
    };

    virtual ~MarkupHandler() = default;

    // `name` is the element's local name (without a prefix such as "dc:"), as written in
    // XML and in lower case from the HTML parser: compare it ignoring letter case.
    virtual Next start_element(std::string_view name, const Attributes& attributes) = 0;
    virtual Next end_element(std::string_view name) = 0;
    // Character data in UTF-8, references decoded; whitespace as it stands.
    virtual Next text(std::string_view text) = 0;
    // The document is read again from its start by the HTML parser: forget what was told.
    virtual void restart() = 0;
};

// Element and attribute names compared as markup compares them here: ignoring ASCII case.
inline bool same_markup_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Whether the space-separated `list` (an epub:type, a properties attribute) holds `token`.
inline bool has_markup_token(std::string_view list, std::string_view token) {
    constexpr std::string_view kSpaces = " \t\r\n\f";
    for (;;) {
        const std::size_t start = list.find_first_not_of(kSpaces);
        if (start == std::string_view::npos) return false;
        list.remove_prefix(start);
        const std::size_t end = std::min(list.find_first_of(kSpaces), list.size());
        if (same_markup_name(list.substr(0, end), token)) return true;
        list.remove_prefix(end);
    }
}

}  // namespace vardelle::book
