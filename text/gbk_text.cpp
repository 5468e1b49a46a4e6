#include "text/gbk_text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace vardelle::text {
namespace {

unsigned char ascii_fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool equal_at(std::string_view haystack, std::size_t offset, std::string_view needle,
              LetterCase letter_case) {
    if (letter_case == LetterCase::exact) {
        return haystack.compare(offset, needle.size(), needle) == 0;
    }
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (ascii_fold(static_cast<unsigned char>(haystack[offset + i])) !=
            ascii_fold(static_cast<unsigned char>(needle[i]))) {
            return false;
        }
    }
    return true;
}

// 0-based offset of the first occurrence at or after `from`, at any byte; npos if none.
std::size_t find_anywhere(std::string_view haystack, std::string_view needle, std::size_t from,
                          LetterCase letter_case) {
    if (letter_case == LetterCase::exact) return haystack.find(needle, from);
    const std::size_t last_start = haystack.size() - needle.size();
    const unsigned char key = ascii_fold(static_cast<unsigned char>(needle[0]));
    for (std::size_t offset = from; offset <= last_start; ++offset) {
        if (ascii_fold(static_cast<unsigned char>(haystack[offset])) == key &&
            equal_at(haystack, offset, needle, letter_case)) {
            return offset;
        }
    }
    return std::string_view::npos;
}

// 0-based offset of the first occurrence at a character boundary at or after `from`
// (itself a boundary), or npos, so a match never begins on the trail byte of a
// double-byte character. A character always ends at a byte below 0x80 (a single one or
// a trail), so whether an occurrence starts a character only depends on how many bytes
// of 0x80 and above come right before it, back to such a byte or to a known boundary:
// an even count means it does. Each byte is looked at in that way at most once.
std::size_t find_at_boundary(std::string_view haystack, std::string_view needle, std::size_t from,
                             LetterCase letter_case) {
    if (needle.empty() || needle.size() > haystack.size()) return std::string_view::npos;
    std::size_t known_boundary = from;
    std::size_t search_from = from;
    for (;;) {
        const std::size_t candidate = find_anywhere(haystack, needle, search_from, letter_case);
        if (candidate == std::string_view::npos) return candidate;
        std::size_t run_start = candidate;
        while (run_start > known_boundary &&
               static_cast<unsigned char>(haystack[run_start - 1]) >= 0x80) {
            --run_start;
        }
        if ((candidate - run_start) % 2 == 0) return candidate;
        // The candidate is a trail byte; the character it ends is followed by a boundary.
        known_boundary = candidate + 1;
        search_from = candidate + 1;
    }
}

// 0-based offset of the character boundary at or after 0-based `offset`.
std::size_t boundary_at_or_after(std::string_view subject, std::size_t offset) {
    std::size_t boundary = 0;
    while (boundary < offset && boundary < subject.size()) {
        boundary += gbk_char_length(static_cast<unsigned char>(subject[boundary]));
    }
    return boundary;
}

bool is_trimmed_char(std::string_view subject, std::size_t offset, std::size_t& length) {
    const auto c = static_cast<unsigned char>(subject[offset]);
    if (c == ' ') {
        length = 1;
        return true;
    }
    if (c == 0xA1 && offset + 1 < subject.size() &&
        static_cast<unsigned char>(subject[offset + 1]) == 0xA1) {
        length = 2;
        return true;
    }
    return false;
}

}  // namespace

int text_find(std::string_view haystack, std::string_view needle, int start,
              LetterCase letter_case) {
    if (haystack.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1;
    const std::size_t from =
        boundary_at_or_after(haystack, start <= 1 ? 0 : static_cast<std::size_t>(start - 1));
    const std::size_t found = find_at_boundary(haystack, needle, from, letter_case);
    return found == std::string_view::npos ? -1 : static_cast<int>(found) + 1;
}

bool text_contains(std::string_view haystack, std::string_view needle, LetterCase letter_case) {
    return find_at_boundary(haystack, needle, 0, letter_case) != std::string_view::npos;
}

std::string text_replace_all(std::string_view subject, std::string_view from, std::string_view to,
                             LetterCase letter_case) {
    std::string result;
    result.reserve(subject.size());
    std::size_t copied = 0;
    std::size_t found;
    while ((found = find_at_boundary(subject, from, copied, letter_case)) !=
           std::string_view::npos) {
        result.append(subject, copied, found - copied);
        result.append(to);
        copied = found + from.size();
    }
    result.append(subject, copied);
    return result;
}

void text_replace_all_in_place(std::string& subject, std::string_view from, std::string_view to,
                               LetterCase letter_case) {
    const auto inside_subject = [&subject](std::string_view text) {
        return !text.empty() && std::less_equal<>()(subject.data(), text.data()) &&
               std::less<>()(text.data(), subject.data() + subject.size());
    };
    if (to.size() > from.size() || inside_subject(from) || inside_subject(to)) {
        // Rewriting in place would overwrite the texts being searched for or inserted.
        subject = text_replace_all(subject, from, to, letter_case);
        return;
    }
    // Writing never overtakes reading, and the search only looks at what is still unread.
    const std::string_view unread = subject;
    char* const out = subject.data();
    std::size_t written = 0;
    std::size_t copied = 0;
    std::size_t found = find_at_boundary(unread, from, 0, letter_case);
    if (found == std::string_view::npos) return;
    while (found != std::string_view::npos) {
        std::memmove(out + written, unread.data() + copied, found - copied);
        written += found - copied;
        std::memcpy(out + written, to.data(), to.size());
        written += to.size();
        copied = found + from.size();
        found = find_at_boundary(unread, from, copied, letter_case);
    }
    std::memmove(out + written, unread.data() + copied, unread.size() - copied);
    written += unread.size() - copied;
    subject.resize(written);
}

std::vector<std::string> text_split(std::string_view subject, std::string_view separator) {
    std::vector<std::string> pieces;
    if (subject.empty()) return pieces;
    if (separator.empty()) {
        pieces.emplace_back(subject);
        return pieces;
    }
    std::size_t piece_start = 0;
    std::size_t found;
    while ((found = find_at_boundary(subject, separator, piece_start, LetterCase::exact)) !=
           std::string_view::npos) {
        pieces.emplace_back(subject.substr(piece_start, found - piece_start));
        piece_start = found + separator.size();
    }
    if (piece_start < subject.size()) pieces.emplace_back(subject.substr(piece_start));
    return pieces;
}

std::string text_trim(std::string_view subject) {
    std::size_t begin = 0;
    std::size_t length = 0;
    while (begin < subject.size() && is_trimmed_char(subject, begin, length)) begin += length;
    // The end is found walking forward, so a trailing 0xA1 0xA1 is only taken when it is
    // a whole character and not the trail of another one.
    std::size_t end = begin;
    std::size_t offset = begin;
    while (offset < subject.size()) {
        if (is_trimmed_char(subject, offset, length)) {
            offset += length;
        } else {
            offset += gbk_char_length(static_cast<unsigned char>(subject[offset]));
            end = std::min(offset, subject.size());
        }
    }
    return std::string(subject.substr(begin, end - begin));
}

std::string text_left(std::string_view subject, int n) {
    if (n <= 0) return {};
    return std::string(subject.substr(0, static_cast<std::size_t>(n)));
}

std::string ascii_lower(std::string_view subject) {
    std::string lowered(subject);
    for (char& c : lowered) c = static_cast<char>(ascii_fold(static_cast<unsigned char>(c)));
    return lowered;
}

std::string bytes_to_text(std::string_view bytes) {
    return std::string(bytes.substr(0, bytes.find('\0')));
}

std::int32_t text_to_int(std::string_view subject) {
    // Full-width forms first: the A3 row of GBK holds the full-width counterparts of
    // ASCII 0x21-0x7E, and A1 A1 is the ideographic space.
    std::string ascii;
    ascii.reserve(subject.size());
    for (std::size_t i = 0; i < subject.size();) {
        const auto lead = static_cast<unsigned char>(subject[i]);
        if (lead < 0x80 || i + 1 >= subject.size()) {
            ascii += static_cast<char>(lead);
            ++i;
            continue;
        }
        const auto trail = static_cast<unsigned char>(subject[i + 1]);
        if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
            ascii += static_cast<char>(trail - 0x80);
        } else if (lead == 0xA1 && trail == 0xA1) {
            ascii += ' ';
        } else {
            ascii.append(subject.substr(i, 2));
        }
        i += 2;
    }

    std::size_t i = ascii.find_first_not_of(" \t\r\n\v\f");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (ascii[i] == '+' || ascii[i] == '-') {
        negative = ascii[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9'; ++i) {
        value = std::min(value * 10 + (ascii[i] - '0'), kLimit);
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace vardelle::text
