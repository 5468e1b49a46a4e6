/*
 * Escapes text in a single pass that copies unchanged runs whole. plain_from marks where the
 * current run starts; when a character needs a reference or must go, flush appends the run, the
 * reference (empty for a dropped character) follows, and the run restarts after it. dropped_length
 * decides from the leading bytes which characters are dropped.
 */
#include "book/writer/xml_text.h"

namespace vardelle::book {
namespace {

// Byte length of the character at the start of `text` that has to go, 0 when it stays.
std::size_t dropped_length(std::string_view text) {
    // Bytes past the end read as 0, so the checks on byte(1) and byte(2) fail at the end of the
    // text.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(0);
    if (lead < 0x20) return lead == '\t' || lead == '\n' || lead == '\r' ? 0 : 1;
    if (lead == 0x7F) return 1;
    // C2 followed by 80 to 9F encodes the C1 controls.
    if (lead == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;  // U+0080-U+009F
    // ED followed by A0 or more encodes U+D800 to U+DFFF.
    if (lead == 0xED && byte(1) >= 0xA0) return 3;                     // surrogates
    // EF BF BE and EF BF BF encode U+FFFE and U+FFFF.
    if (lead == 0xEF && byte(1) == 0xBF && (byte(2) == 0xBE || byte(2) == 0xBF)) return 3;
    return 0;
}

}  // namespace

void append_xml_text(std::string& into, std::string_view text) {
    std::size_t plain_from = 0;
    std::size_t i = 0;
    const auto flush = [&] { into.append(text.substr(plain_from, i - plain_from)); };
    while (i < text.size()) {
        std::string_view reference;
        // Escaped characters are one byte; a dropped one sets its own length and leaves reference
        // empty.
        std::size_t skipped = 1;
        switch (text[i]) {
            case '&':
                reference = "&amp;";
                break;
            case '<':
                reference = "&lt;";
                break;
            case '>':
                reference = "&gt;";
                break;
            case '"':
                reference = "&quot;";
                break;
            case '\'':
                reference = "&#39;";
                break;
            default:
                skipped = dropped_length(text.substr(i));
                break;
        }
        if (skipped == 0) {
            ++i;
            continue;
        }
        // For "a<b": "a" is flushed, "&lt;" appended, and i and plain_from move to 2.
        flush();
        into.append(reference);
        i += skipped;
        plain_from = i;
    }
    // Copies the run still open at the end, "b" in that example.
    flush();
}

std::string xml_text(std::string_view text) {
    std::string result;
    append_xml_text(result, text);
    return result;
}

}  // namespace vardelle::book
