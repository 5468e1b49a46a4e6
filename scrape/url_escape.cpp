/*
 * Turns a GBK keyword into URL form by converting it to UTF-8 and percent-encoding every byte.
 */
#include "scrape/url_escape.h"

#include "text/codepage.h"

namespace vardelle::scrape {

std::string url_escape(std::string_view gbk_text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const std::string utf8 = text::cp936_to_utf8(gbk_text);
    std::string escaped;
    // Each byte becomes exactly three characters, so this one reservation is enough.
    escaped.reserve(utf8.size() * 3);
    for (const unsigned char byte : utf8) {
        escaped += '%';
        // High nibble first, then low: byte 0xE4 gives "%E4" and a space gives "%20".
        escaped += kHexDigits[byte >> 4];
        escaped += kHexDigits[byte & 0x0F];
    }
    return escaped;
}

}  // namespace vardelle::scrape
