// libFuzzer target: RegexObject with each of the system's eight expressions over any
// subject, and with any pattern and options (the match limits bound every run). Aborts
// when a read answers out of range:
//   - a failed create leaves every read empty;
//   - each match and group text, with its position, lies in the subject as the object
//     read it, and no index outside the matches and groups gives anything;
//   - replacing every match by itself gives back the subject as read.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "regex_fuzz_input.h"
#include "scrape/chapter_catalogue.h"
#include "scrape/chapter_text.h"
#include "scrape/search_results.h"
#include "text/codepage.h"
#include "text/gbk_text.h"
#include "text/regex_object.h"

namespace {

using vardelle::text::LetterCase;
using vardelle::text::RegexFailure;
using vardelle::text::RegexObject;
using vardelle::text::RegexOptions;
using vardelle::text::fuzzing::Expression;

constexpr std::size_t kMaxInput = 64 * 1024;
// Reads at both ends of long match lists; each position costs a walk over the subject.
constexpr int kReadsAtEachEnd = 16;

void check(bool property, const char* what) {
    if (!property) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// The system's expressions with the options and group counts their scrapers use.
struct SystemExpression {
    const std::string& pattern;
    RegexOptions options;
    int groups;
};

SystemExpression system_expression(Expression which) {
    namespace scrape = vardelle::scrape;
    RegexOptions quote_escaped;
    quote_escaped.quote_escape = true;
    switch (which) {
        case Expression::search_title:
            return {scrape::search_title_expression(), {}, 2};
        case Expression::search_author:
            return {scrape::search_author_expression(), {}, 1};
        case Expression::search_category:
            return {scrape::search_category_expression(), {}, 1};
        case Expression::search_update:
            return {scrape::search_update_expression(), {}, 1};
        case Expression::search_latest:
            return {scrape::search_latest_expression(), {}, 1};
        case Expression::search_total:
            return {scrape::search_total_expression(), {}, 1};
        case Expression::chapter:
            return {scrape::chapter_expression(), {}, 2};
        case Expression::content:
        case Expression::arbitrary_pattern:
            break;
    }
    return {scrape::content_expression(), quote_escaped, 0};
}

void check_all_reads_empty(const RegexObject& regex) {
    check(regex.match_count() == 0 && regex.submatch_count() == 0, "no collection counts 0");
    check(regex.match_text(1).empty() && regex.submatch_text(1, 1).empty(),
          "no collection reads empty");
    check(regex.replace("x").empty() && regex.pattern_text().empty(),
          "no collection replaces and names nothing");
}

// `text`, read with its position, lies at that position in the subject.
void check_placed(std::string_view subject, const std::string& text, int position,
                  LetterCase letter_case) {
    check(text.find('\0') == std::string::npos, "a read holds no zero byte");
    if (position == -2) return;
    check(position >= 0 && static_cast<std::size_t>(position) <= subject.size() &&
              text.size() <= subject.size() - static_cast<std::size_t>(position),
          "a position lies inside the subject");
    check(vardelle::text::text_find(subject.substr(static_cast<std::size_t>(position), text.size()),
                                    text, 1, letter_case) == 1 ||
              text.empty(),
          "the text stands at its position");
}

void check_match(const RegexObject& regex, std::string_view subject, int match, int groups,
                 LetterCase letter_case) {
    int position = INT_MIN;
    const std::string text = regex.match_text(match, &position);
    check_placed(subject, text, position, letter_case);
    std::string reused = "stale";
    for (int group = 1; group <= groups; ++group) {
        position = INT_MIN;
        const std::string group_text = regex.submatch_text(match, group, &position);
        check_placed(subject, group_text, position, letter_case);
        regex.read_submatch(match, group, reused);
        check(reused == group_text, "a reused-buffer read agrees");
    }
    for (const int group : {0, -1, groups + 1, INT_MIN, INT_MAX}) {
        check(regex.submatch_text(match, group).empty(), "a group out of range reads empty");
        regex.read_submatch(match, group, reused);
        check(reused.empty(), "a group out of range reads empty into a buffer");
    }
}

void run(std::string_view pattern, std::string_view subject_bytes, const RegexOptions& options,
         int known_groups) {
    RegexObject regex;
    const auto created = regex.try_create(pattern, std::string(subject_bytes), options);
    if (!created) {
        const bool rejected = created.error().failure == RegexFailure::pattern_rejected;
        check(rejected == created.error().compile_error.has_value(),
              "a rejected pattern, and nothing else, carries the engine's report");
        check_all_reads_empty(regex);
        return;
    }
    // Positions are offsets in the subject as given (up to its first zero byte); the texts
    // are read as the object reads the subject, each character that code page 936
    // refuses as "?".
    const std::string_view subject = subject_bytes.substr(0, subject_bytes.find('\0'));
    const std::string as_read =
        vardelle::text::utf8_to_cp936(vardelle::text::cp936_to_utf8(subject));
    const int count = regex.match_count();
    const int groups = regex.submatch_count();
    check(count >= 0, "the match count is not negative");
    check(count == 0 ? groups == 0 : groups >= 0, "groups are counted from the first match");
    if (known_groups >= 0 && count > 0) check(groups == known_groups, "groups as written");
    const LetterCase letter_case =
        options.case_sensitive ? LetterCase::exact : LetterCase::ignore_ascii;
    for (int match = 1; match <= count; ++match) {
        if (match > kReadsAtEachEnd && match <= count - kReadsAtEachEnd) {
            match = count - kReadsAtEachEnd;
            continue;
        }
        check_match(regex, subject, match, groups, letter_case);
    }
    for (const int match : {0, -1, count + 1, INT_MIN, INT_MAX}) {
        int position = 7;
        check(regex.match_text(match, &position).empty(), "a match out of range reads empty");
        check(regex.submatch_text(match, 1).empty(), "a group of no match reads empty");
    }
    check(regex.replace("$&") == as_read, "each match replaced by itself gives the subject");
    // Every other replacement form, on a bounded result: "$`" and "$'" copy the subject
    // once per match.
    regex.replace(as_read.size() <= 4096 ? "[$1|$99|$0|$`|$'|$$|$]" : "[$1|$99|$0|$$|$]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const auto input = vardelle::text::fuzzing::read_regex_input(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (input.expression == Expression::arbitrary_pattern) {
        run(input.pattern, input.subject, input.options, -1);
    } else {
        const SystemExpression expression = system_expression(input.expression);
        run(expression.pattern, input.subject, expression.options, expression.groups);
    }
    return 0;
}
