#pragma once
// How the regex object's fuzz target reads its input, shared with the program that
// writes its seeds.
//
// The first byte chooses the expression: below kArbitraryPattern, one of the system's
// eight expressions run as its scraper runs it, over the rest of the input as subject;
// otherwise the second byte is a pattern length, that many bytes are the pattern, the
// rest is the subject, and the first byte's high bits are the options.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/regex_object.h"

namespace vardelle::text::fuzzing {

enum class Expression : std::uint8_t {
    search_title,
    search_author,
    search_category,
    search_update,
    search_latest,
    search_total,
    chapter,
    content,
    arbitrary_pattern,
};

inline constexpr std::uint8_t kExpressionCount = 9;
inline constexpr std::uint8_t kCaseSensitiveBit = 0x10;
inline constexpr std::uint8_t kSingleLineBit = 0x20;  // multiline off
inline constexpr std::uint8_t kFirstMatchBit = 0x40;  // global off
inline constexpr std::uint8_t kQuoteEscapeBit = 0x80;

struct RegexInput {
    Expression expression = Expression::arbitrary_pattern;
    std::string_view pattern;  // only for arbitrary_pattern
    std::string_view subject;
    RegexOptions options;
};

inline RegexInput read_regex_input(std::string_view data) {
    RegexInput input;
    if (data.empty()) return input;
    const auto first = static_cast<std::uint8_t>(data[0]);
    input.expression = static_cast<Expression>(first % kExpressionCount);
    data.remove_prefix(1);
    if (input.expression != Expression::arbitrary_pattern) {
        input.subject = data;
        return input;
    }
    input.options.case_sensitive = (first & kCaseSensitiveBit) != 0;
    input.options.multiline = (first & kSingleLineBit) == 0;
    input.options.global = (first & kFirstMatchBit) == 0;
    input.options.quote_escape = (first & kQuoteEscapeBit) != 0;
    if (data.empty()) return input;
    const std::size_t length =
        std::min<std::size_t>(static_cast<std::uint8_t>(data[0]), data.size() - 1);
    input.pattern = data.substr(1, length);
    input.subject = data.substr(1 + length);
    return input;
}

// The input that read_regex_input reads back as `pattern` (at most 255 bytes) over
// `subject` with the options of `option_bits`.
inline std::string arbitrary_regex_input(std::string_view pattern, std::string_view subject,
                                         std::uint8_t option_bits = 0) {
    // 8 is the arbitrary pattern's number; adding a multiple of 9 keeps it.
    std::uint8_t first = 8;
    while ((first & 0xF0) != option_bits) first = static_cast<std::uint8_t>(first + 9);
    std::string data(1, static_cast<char>(first));
    data += static_cast<char>(pattern.size());
    data += pattern;
    data += subject;
    return data;
}

}  // namespace vardelle::text::fuzzing
