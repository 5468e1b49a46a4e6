#include "scrape/chapter_number.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "text/utf8.h"

namespace vardelle::scrape {
namespace {

// More digits than this are no chapter's number, and would overflow.
constexpr std::size_t kMaxDigits = 12;

struct Numeral {
    std::string_view text;
    int digit;  // 0 to 9, or -1 for a unit
    int unit;   // 10, 100, 1000, 10000, or 0 for a digit
};

constexpr std::array<Numeral, 29> kNumerals = {{
    {"零", 0, 0},     {"〇", 0, 0},     {"一", 1, 0},      {"壹", 1, 0},      {"二", 2, 0},
    {"两", 2, 0},     {"贰", 2, 0},     {"三", 3, 0},      {"叁", 3, 0},      {"四", 4, 0},
    {"肆", 4, 0},     {"五", 5, 0},     {"伍", 5, 0},      {"六", 6, 0},      {"陆", 6, 0},
    {"七", 7, 0},     {"柒", 7, 0},     {"八", 8, 0},      {"捌", 8, 0},      {"九", 9, 0},
    {"玖", 9, 0},     {"十", -1, 10},   {"拾", -1, 10},    {"百", -1, 100},   {"佰", -1, 100},
    {"千", -1, 1000}, {"仟", -1, 1000}, {"万", -1, 10000}, {"萬", -1, 10000},
}};

constexpr std::array<std::string_view, 5> kChapterUnits = {"章", "节", "回", "话", "集"};

// Marks that may follow a number a name begins with.
constexpr std::array<std::string_view, 16> kSeparators = {
    "　", "、", "．", "。", "：", "，", "·", "—", "－", "）", "】", "》", "」", "〕", "～", "…"};

// The Chinese numeral at the start of `text`, if one is.
const Numeral* numeral_at(std::string_view text) {
    for (const Numeral& numeral : kNumerals) {
        if (text.starts_with(numeral.text)) return &numeral;
    }
    return nullptr;
}

// The ASCII or full-width digit at the start of `text` (its value and length), if one is.
std::optional<std::pair<int, std::size_t>> digit_at(std::string_view text) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return std::pair(text[0] - '0', 1);
    // U+FF10 to U+FF19.
    if (text.size() >= 3 && text.substr(0, 2) == "\xEF\xBC" &&
        static_cast<unsigned char>(text[2]) >= 0x90 &&
        static_cast<unsigned char>(text[2]) <= 0x99) {
        return std::pair(static_cast<unsigned char>(text[2]) - 0x90, 3);
    }
    return std::nullopt;
}

void skip_blanks(std::string_view& text) {
    for (;;) {
        if (text.starts_with(' ') || text.starts_with('\t')) {
            text.remove_prefix(1);
        } else if (text.starts_with(text::kIdeographicSpaceUtf8)) {
            text.remove_prefix(text::kIdeographicSpaceUtf8.size());
        } else {
            return;
        }
    }
}

// The number at the start of `text`, in digits or in Chinese numerals, taken off it.
std::optional<std::int64_t> take_number(std::string_view& text) {
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (const auto digit = digit_at(text)) {
        if (++digits > kMaxDigits) return std::nullopt;
        value = value * 10 + digit->first;
        text.remove_prefix(digit->second);
    }
    if (digits > 0) return value;

    // Chinese numerals: with units ("一百零五") each digit multiplies the unit after it;
    // without ("一〇五") they are read as digits are.
    std::int64_t total = 0;    // of the ten-thousands read
    std::int64_t section = 0;  // below ten thousand
    std::int64_t positional = 0;
    int pending = -1;  // a digit not yet given its unit
    bool any_unit = false;
    std::size_t count = 0;
    while (const Numeral* numeral = numeral_at(text)) {
        if (++count > kMaxDigits) return std::nullopt;
        text.remove_prefix(numeral->text.size());
        if (numeral->digit >= 0) {
            pending = numeral->digit;
            positional = positional * 10 + numeral->digit;
        } else if (numeral->unit == 10000) {
            any_unit = true;
            std::int64_t below = section + std::max(pending, 0);
            if (below == 0 && total == 0) below = 1;  // "万": one ten thousand
            total = (total + below) * 10000;
            section = 0;
            pending = -1;
        } else {
            any_unit = true;
            section += (pending < 0 ? 1 : pending) * numeral->unit;  // "十二": one ten
            pending = -1;
        }
    }
    if (count == 0) return std::nullopt;
    return any_unit ? total + section + std::max(pending, 0) : positional;
}

bool starts_with_any(std::string_view text, const auto& words) {
    for (std::string_view word : words) {
        if (text.starts_with(word)) return true;
    }
    return false;
}

// "第N章" anywhere in the name.
std::optional<std::int64_t> numbered_chapter(std::string_view name) {
    constexpr std::string_view kOrdinal = "第";
    for (std::size_t at = name.find(kOrdinal); at != std::string_view::npos;
         at = name.find(kOrdinal, at + kOrdinal.size())) {
        std::string_view rest = name.substr(at + kOrdinal.size());
        skip_blanks(rest);
        const std::optional<std::int64_t> number = take_number(rest);
        skip_blanks(rest);
        if (number && starts_with_any(rest, kChapterUnits)) return number;
    }
    return std::nullopt;
}

// "Chapter N" at the start of the name.
std::optional<std::int64_t> english_chapter(std::string_view name) {
    constexpr std::string_view kChapter = "chapter";
    if (name.size() < kChapter.size()) return std::nullopt;
    for (std::size_t i = 0; i < kChapter.size(); ++i) {
        const char c = name[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != kChapter[i]) {
            return std::nullopt;
        }
    }
    std::string_view rest = name.substr(kChapter.size());
    skip_blanks(rest);
    if (!digit_at(rest)) return std::nullopt;
    return take_number(rest);
}

// A number the name begins with, followed by nothing or a separator.
std::optional<std::int64_t> leading_number(std::string_view name) {
    std::string_view rest = name;
    const std::optional<std::int64_t> number = take_number(rest);
    if (!number) return std::nullopt;
    const bool ascii_mark = !rest.empty() && static_cast<unsigned char>(rest[0]) < 0x80 &&
                            !(rest[0] >= 'A' && rest[0] <= 'Z') &&
                            !(rest[0] >= 'a' && rest[0] <= 'z');
    if (rest.empty() || ascii_mark || starts_with_any(rest, kSeparators)) return number;
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> chapter_number(std::string_view name) {
    name = text::trim_utf8(name, " \t");
    if (auto number = numbered_chapter(name)) return number;
    if (auto number = english_chapter(name)) return number;
    return leading_number(name);
}

}  // namespace vardelle::scrape
