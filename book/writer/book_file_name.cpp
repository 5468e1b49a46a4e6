/*
 * Turns a UTF-8 book title into a file name. Each byte that `is_forbidden` rejects and each C1
 * control becomes "_". The ends are trimmed, the title part is capped at kMaxTitleBytes, and the
 * format's extension is appended.
 */
#include "book/writer/book_file_name.h"

#include "book/common/book_text.h"
#include "text/utf8.h"

namespace vardelle::book {
namespace {

constexpr std::size_t kMaxTitleBytes = 200;

bool is_forbidden(unsigned char c) {
    return c < 0x20 || c == 0x7F ||
           std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Spaces, ideographic spaces and dots go from both ends.
std::string_view trimmed(std::string_view name) { return text::trim_utf8(name, " ."); }

}  // namespace

std::string_view book_file_extension(BookFormat format) {
    return format == BookFormat::epub ? ".epub" : ".txt";
}

std::string book_file_name(std::string_view title_utf8, BookFormat format) {
    std::string name;
    name.reserve(title_utf8.size());
    for (std::size_t i = 0; i < title_utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(title_utf8[i]);
        // A C1 control (U+0080 to U+009F) is the two bytes 0xC2 followed by 0x80..0x9F; both bytes
        // become one "_", and the loop skips the second.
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
    // The cut is made at a character boundary and then trimmed again, because it can leave a space
    // or dot at the new end.
    if (kept.size() > kMaxTitleBytes) kept = trimmed(text::utf8_prefix(kept, kMaxTitleBytes));
    std::string result(kept.empty() ? kUntitled : kept);
    result.append(book_file_extension(format));
    return result;
}

}  // namespace vardelle::book
