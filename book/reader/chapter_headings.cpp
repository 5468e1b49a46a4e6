#include "book/reader/chapter_headings.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>

#include "text/utf8.h"

namespace vardelle::book {
namespace {

// The forms of chapter_headings.h; the line comes trimmed.
constexpr std::string_view kHeadingPattern =
    "^(?:"
    "第[ \\t\\x{3000}]*[0-9０-９零〇一二两三四五六七八九十百千万壹贰叁肆伍陆柒捌玖拾佰仟]{1,12}"
    "[ \\t\\x{3000}]*[章节回卷]"
    "|序章|楔子"
    "|番外[0-9０-９零〇一二两三四五六七八九十百千万壹贰叁肆伍陆柒捌玖拾佰仟]{0,8}"
    "|(?i:chapter)[ \\t]*[0-9０-９]{1,9}"
    ")"
    "(?:[ \\t\\x{3000}:：.．、·\\-—].*)?$";

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

const pcre2_code* heading_expression() {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        return std::unique_ptr<pcre2_code, CodeDeleter>(pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(kHeadingPattern.data()), kHeadingPattern.size(),
            PCRE2_UTF | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr));
    }();
    return code.get();
}

std::size_t character_count(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char byte) { return !text::is_utf8_continuation(byte); }));
}

}  // namespace

std::string_view trim_blanks(std::string_view line) { return text::trim_utf8(line, " \t"); }

bool is_chapter_heading(std::string_view line) {
    line = trim_blanks(line);
    if (line.empty() || character_count(line) > kMaxHeadingChars) return false;
    const pcre2_code* expression = heading_expression();
    if (expression == nullptr) return false;
    // The expression cannot backtrack beyond the line's length, so no limits are needed.
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> match_data(
        pcre2_match_data_create(1, nullptr));
    // Matched with the UTF check: a line decoded from a broken file may still not be UTF-8.
    return pcre2_match(expression, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0,
                       match_data.get(), nullptr) >= 0;
}

}  // namespace vardelle::book
