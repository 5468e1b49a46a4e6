#pragma once
// The words a reader looks for in a book, and where a chapter's text holds them.
//
// What matches what, as a reader of a book expects:
//   - The words are taken literally: no character has a meaning of its own.
//   - Letter case does not matter (A = a, and beyond Latin: Ä = ä, Ω = ω), nor the width
//     of Latin letters and digits (Ａ = A = ａ = a, ５ = 5).
//   - White space counts nowhere: neither the spaces, ideographic spaces and line breaks of
//     the text (a paragraph's line break, the indent before the next paragraph) nor those
//     typed, so "雾港" finds "雾\r\n    港" and "fog harbour" finds "fogharbour".
//   - A hit is whole characters, never part of one.
//
// PCRE2 (UTF mode, caseless, JIT) does the matching: each character typed becomes an
// escaped code point, a Latin letter or digit a class of its two widths, with any white
// space allowed between one and the next.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace vardelle::find {

// Whether `code_point` counts as white space, in the words and in the text alike.
bool is_find_space(char32_t code_point);

class FindWords {
public:
    // More characters than a reader types, and past which the pattern grows large.
    static constexpr std::size_t kMaxCharacters = 200;

    enum class Refusal {
        nothing_to_find,  // nothing but white space (or nothing at all)
        too_long,         // more than kMaxCharacters characters that count
        not_utf8,         // bytes that are no UTF-8 text
    };
    static base::Expected<FindWords, Refusal> parse(std::string_view typed_utf8);

    // The characters that count, as typed (UTF-8, white space left out).
    const std::string& characters() const { return m_characters; }
    // The PCRE2 pattern they make.
    const std::string& pattern() const { return m_pattern; }

private:
    FindWords(std::string characters, std::string pattern)
        : m_characters(std::move(characters)), m_pattern(std::move(pattern)) {}
    std::string m_characters;
    std::string m_pattern;
};

// Bytes [begin, end) of a chapter's text.
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextSpan&) const = default;
};

// The words compiled for one thread (PCRE2 compiles JIT code per pattern and keeps match
// data per caller): each thread that searches makes its own.
class WordMatcher {
public:
    // The reason is PCRE2's, which the escaped pattern should never give.
    static base::Expected<WordMatcher, std::string> create(const FindWords& words);
    ~WordMatcher();
    WordMatcher(WordMatcher&& other) noexcept;
    WordMatcher& operator=(WordMatcher&& other) noexcept;
    WordMatcher(const WordMatcher&) = delete;
    WordMatcher& operator=(const WordMatcher&) = delete;

    // Calls `hit(TextSpan)` with each hit in `text`, in order and not overlapping. Nothing
    // when `text` is not UTF-8 (a chapter's text always is): it is checked once, with the
    // first match.
    template <typename OnHit>
    void for_each_hit(std::string_view text, OnHit&& hit) {
        std::optional<TextSpan> span = match(text, 0, Check::utf8);
        while (span) {
            hit(*span);
            span = match(text, span->end, Check::none);
        }
    }

private:
    struct Handles;
    enum class Check { utf8, none };
    explicit WordMatcher(std::unique_ptr<Handles> handles);
    // The first hit at or after byte `from` of `text`.
    std::optional<TextSpan> match(std::string_view text, std::size_t from, Check check);
    std::unique_ptr<Handles> m_handles;
};

}  // namespace vardelle::find
