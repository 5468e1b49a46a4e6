#include "find/find_words.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdio>

#include "text/utf8.h"

namespace vardelle::find {
namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Unicode's white space (the separators and the ASCII controls that space text), which
// the pattern's class and the words typed share.
constexpr std::array<CodePointRange, 10> kSpaces = {{
    {0x09, 0x0D},
    {0x20, 0x20},
    {0x85, 0x85},
    {0xA0, 0xA0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

// Full-width forms of the ASCII digits and letters, and the ASCII character each stands for.
constexpr char32_t kFullWidthOffset = 0xFF10 - U'0';
bool is_ascii_letter_or_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
char32_t half_width(char32_t c) {
    const char32_t ascii = c - kFullWidthOffset;
    return c >= 0xFF10 && c <= 0xFF5A && is_ascii_letter_or_digit(ascii) ? ascii : c;
}

std::string escaped(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%x}", static_cast<unsigned>(c));
    return buffer;
}

// What matches the character typed: itself in either width when it is a Latin letter or
// digit (the caseless match takes care of case), else itself.
std::string pattern_of(char32_t c) {
    c = half_width(c);
    if (!is_ascii_letter_or_digit(c)) return escaped(c);
    std::string either_width = "[";
    either_width.append(escaped(c)).append(escaped(c + kFullWidthOffset)).append("]");
    return either_width;
}

// Any white space, as much as there is: possessive, since what follows is no space.
std::string space_run_pattern() {
    std::string pattern = "[";
    for (const CodePointRange& range : kSpaces) {
        pattern += escaped(range.first);
        if (range.last != range.first) pattern.append("-").append(escaped(range.last));
    }
    return pattern.append("]*+");
}

}  // namespace

bool is_find_space(char32_t code_point) {
    for (const CodePointRange& range : kSpaces) {
        if (code_point >= range.first && code_point <= range.last) return true;
    }
    return false;
}

base::Expected<FindWords, FindWords::Refusal> FindWords::parse(std::string_view typed) {
    static const std::string kBetween = space_run_pattern();
    std::string characters;
    std::string pattern;
    std::size_t count = 0;
    while (!typed.empty()) {
        const std::size_t length = text::utf8_character_length(typed);
        if (length == 0) return base::unexpected(Refusal::not_utf8);
        const char32_t c = text::utf8_code_point(typed, length);
        if (!is_find_space(c)) {
            if (++count > kMaxCharacters) return base::unexpected(Refusal::too_long);
            if (!pattern.empty()) pattern += kBetween;
            pattern += pattern_of(c);
            characters.append(typed.substr(0, length));
        }
        typed.remove_prefix(length);
    }
    if (count == 0) return base::unexpected(Refusal::nothing_to_find);
    return FindWords(std::move(characters), std::move(pattern));
}

struct WordMatcher::Handles {
    struct CodeFree {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };
    struct DataFree {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::unique_ptr<pcre2_match_data, DataFree> data;
};

WordMatcher::WordMatcher(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}
WordMatcher::~WordMatcher() = default;
WordMatcher::WordMatcher(WordMatcher&& other) noexcept = default;
WordMatcher& WordMatcher::operator=(WordMatcher&& other) noexcept = default;

base::Expected<WordMatcher, std::string> WordMatcher::create(const FindWords& words) {
    const std::string& pattern = words.pattern();
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto handles = std::make_unique<Handles>();
    // The pattern is literal characters and possessive runs of white space: no backtracking
    // into anything, so no match limit is needed.
    handles->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                      PCRE2_UTF | PCRE2_CASELESS, &error, &offset, nullptr));
    if (!handles->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        return base::unexpected(std::string(reinterpret_cast<const char*>(message)));
    }
    // Without JIT (a system that refuses executable memory) the interpreter still matches.
    pcre2_jit_compile(handles->code.get(), PCRE2_JIT_COMPLETE);
    handles->data.reset(pcre2_match_data_create_from_pattern(handles->code.get(), nullptr));
    if (!handles->data) return base::unexpected(std::string("out of memory"));
    return WordMatcher(std::move(handles));
}

std::optional<TextSpan> WordMatcher::match(std::string_view text, std::size_t from, Check check) {
    if (from >= text.size()) return std::nullopt;
    // Checking the whole text on every call would make a search for a frequent word
    // quadratic in the chapter's length.
    const std::uint32_t options = check == Check::utf8 ? 0 : PCRE2_NO_UTF_CHECK;
    const int result = pcre2_match(m_handles->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                                   text.size(), from, options, m_handles->data.get(), nullptr);
    if (result < 0) return std::nullopt;  // no match, or a text that is not UTF-8
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(m_handles->data.get());
    return TextSpan{offsets[0], offsets[1]};
}

}  // namespace vardelle::find
