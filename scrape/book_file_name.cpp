/*
 * Turns a UTF-8 title into a file name: forbidden ASCII bytes, DEL and two-byte C1 controls each
 * become one '_', both ends are trimmed of spaces, dots and ideographic spaces, the result is cut
 * to at most kMaxTitleBytes on a character boundary and trimmed again, and an empty result becomes
 * kUntitled, then the format's extension is appended.
 */
#include "scrape/book_file_name.h"

namespace vardelle::scrape {
namespace {

constexpr std::size_t kMaxTitleBytes = 200;
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
constexpr std::string_view kUntitled = "未命名";

bool is_forbidden(unsigned char c) {
    return c < 0x20 || c == 0x7F ||
           std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view trimmed(std::string_view name) {
    // Loops until neither end changes, since removing one kind can expose another: "
    // \xE3\x80\x80." trims to empty.
    for (;;) {
        if (!name.empty() && (name.front() == ' ' || name.front() == '.')) {
            name.remove_prefix(1);
        } else if (name.starts_with(kIdeographicSpace)) {
            name.remove_prefix(kIdeographicSpace.size());
        } else if (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
            name.remove_suffix(1);
        } else if (name.ends_with(kIdeographicSpace)) {
            name.remove_suffix(kIdeographicSpace.size());
        } else {
            return name;
        }
    }
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view book_file_extension(BookFormat format) {
    return format == BookFormat::epub ? ".epub" : ".txt";
}

std::string book_file_name(std::string_view title_utf8, BookFormat format) {
    std::string name;
    name.reserve(title_utf8.size());
    for (std::size_t i = 0; i < title_utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(title_utf8[i]);
        // U+0080 to U+009F are encoded as 0xC2 then 0x80 to 0x9F; the pair becomes a single '_'.
        const bool c1_control = c == 0xC2 && i + 1 < title_utf8.size() &&
                                static_cast<unsigned char>(title_utf8[i + 1]) >= 0x80 &&
                                static_cast<unsigned char>(title_utf8[i + 1]) <= 0x9F;
        if (c1_control) {
            name += '_';
            ++i;
        } else {
            name += is_forbidden(c) ? '_' : static_cast<char>(c);
        }
    }
    std::string_view kept = trimmed(name);
    if (kept.size() > kMaxTitleBytes) {
        std::size_t cut = kMaxTitleBytes;
        while (cut > 0 && is_continuation(kept[cut])) --cut;
        kept = trimmed(kept.substr(0, cut));
    }
    std::string result(kept.empty() ? kUntitled : kept);
    result.append(book_file_extension(format));
    return result;
}

}  // namespace vardelle::scrape
