/*
 * Tests RegexObject, which compiles a pattern over a GBK subject, collects its matches at create
 * time and then answers reads for match counts, match and group texts with positions, replacements
 * and the pattern text. The reads always come from the most recent create: a successful create
 * replaces the earlier collection, and any failed one, whether the pattern was rejected or the
 * match limit stopped the run, leaves every read empty. The engine matches UTF-8, so the tests
 * check the GBK side of each boundary. Offsets in compile errors and positions count GBK bytes,
 * and texts come back in GBK.
 */
#include "text/regex_object.h"

#include <gtest/gtest.h>

#include <string>

// pcre2.h needs the code unit width defined before it is included; here it only supplies the
// PCRE2_ERROR_ codes that the rejected cases compare against.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vardelle::text {
namespace {

// GBK spellings: 第 = B5 DA, 章 = D5 C2, 啊 = B0 A1, 阿 = B0 A2, “ = A1 B0, #引号 = 23 D2 FD BA C5.
constexpr std::string_view kChapterOpen = "\xB5\xDA";
constexpr std::string_view kChapterClose = "\xD5\xC2";
// With quote_escape on, these five bytes stand for one double quote in the pattern; with it off
// they are matched as themselves.
constexpr std::string_view kQuoteMarker = "#\xD2\xFD\xBA\xC5";

// This is the state of a fresh object and of one after a failed create. No counts, no texts, no
// pattern, and even a non-empty replacement gives nothing, because no subject is kept.
void expect_empty_reads(const RegexObject& regex) {
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.submatch_count(), 0);
    EXPECT_EQ(regex.match_text(1), "");
    EXPECT_EQ(regex.submatch_text(1, 1), "");
    EXPECT_EQ(regex.replace("x"), "");
    EXPECT_EQ(regex.pattern_text(), "");
}

TEST(RegexObject, ReadsBeforeAnyCreateAreEmpty) {
    RegexObject regex;
    expect_empty_reads(regex);
}

// A pattern that compiles but finds nothing is still a success: create returns true and the
// pattern text is kept, which tells it apart from the failed-create state.
TEST(RegexObject, NoMatchStillGivesACollection) {
    RegexObject regex;
    EXPECT_TRUE(regex.create("zzz", "abc"));
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.match_text(1), "");
    EXPECT_EQ(regex.submatch_count(), 0);
    EXPECT_EQ(regex.pattern_text(), "zzz");
}

// The first create succeeds, so the failure afterwards must clear a collection that really exists,
// not just leave reads unset; both try_create and create are checked.
TEST(RegexObject, RejectedPatternLeavesEverythingEmpty) {
    RegexObject regex;
    ASSERT_TRUE(regex.create("(b)", "abc"));
    const auto created = regex.try_create("(abc", "abc");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().failure, RegexFailure::pattern_rejected);
    expect_empty_reads(regex);
    EXPECT_FALSE(regex.create("(abc", "abc"));
    expect_empty_reads(regex);
}

struct RejectedCase {
    const char* name;
    std::string pattern;
    bool quote_escape;
    int code;
    std::size_t offset;  // in bytes of the GBK pattern after the quote substitution
    const char* message;
};

// Offsets are GBK byte counts of the pattern as compiled. In "(abc" the missing parenthesis is
// reported at 4, the end, and in "ab)c" the stray ")" sits at 2. In the quote case the marker
// shrinks to one byte, so "a" is at 1 and ")" at 2.
const RejectedCase rejected_cases[] = {
    {"UnclosedGroup", "(abc", false, PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS, 4,
     "missing closing parenthesis"},
    {"UnopenedGroup", "ab)c", false, PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS, 2,
     "unmatched closing parenthesis"},
    {"UnclosedClass", "x[ab", false, PCRE2_ERROR_MISSING_SQUARE_BRACKET, 4,
     "missing terminating ] for character class"},
    {"NothingToRepeat", "a|*b", false, PCRE2_ERROR_QUANTIFIER_INVALID, 2,
     "quantifier does not follow a repeatable item"},
    // 第章 is four bytes in GBK and six in the UTF-8 that the engine is given.
    {"OffsetCountsGbkBytes", std::string(kChapterOpen) + std::string(kChapterClose) + ")", false,
     PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS, 4, "unmatched closing parenthesis"},
    // The five-byte marker stands for one double quote.
    {"OffsetCountsThePatternAfterTheQuoteSubstitution", std::string(kQuoteMarker) + "a)", true,
     PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS, 2, "unmatched closing parenthesis"},
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class RejectedPattern : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedPattern, KeepsTheEnginesCodeOffsetAndMessage) {
    const RejectedCase& c = GetParam();
    RegexObject regex;
    // Only quote_escape is set; the other options keep their defaults.
    const auto created = regex.try_create(c.pattern, "abc", {.quote_escape = c.quote_escape});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().failure, RegexFailure::pattern_rejected);
    const std::optional<RegexCompileError>& compile_error = created.error().compile_error;
    ASSERT_TRUE(compile_error.has_value());
    EXPECT_EQ(compile_error->code, c.code);
    EXPECT_EQ(compile_error->offset, c.offset);
    EXPECT_EQ(compile_error->message, c.message);
    expect_empty_reads(regex);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedPattern, ::testing::ValuesIn(rejected_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The successful create between the two rejections, and the match-limit failure after one, check
// that a compile report never outlives its own failed call.
TEST(RegexObject, CompileErrorComesWithARejectedPatternOnly) {
    RegexObject regex;
    const auto rejected = regex.try_create("(", "abc");
    ASSERT_FALSE(rejected);
    ASSERT_TRUE(rejected.error().compile_error.has_value());
    EXPECT_TRUE(regex.try_create("b", "abc"));

    ASSERT_FALSE(regex.try_create("(", "abc"));
    // Same backtracking case as the catastrophic test: the pattern compiles, but the run is
    // stopped.
    const auto limited = regex.try_create("(x+x+)+y", std::string(64, 'x') + "zy");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().failure, RegexFailure::match_limit);
    EXPECT_EQ(limited.error().compile_error, std::nullopt)
        << "a run that failed is no rejected pattern";
}

// Both matches and groups are numbered from 1. The lazy group takes just "x", and (!?) matches
// empty on the first match but "!" on the second.
TEST(RegexObject, NumbersMatchesAndGroupsFromOne) {
    RegexObject regex;
    ASSERT_TRUE(regex.create("<b>(.*?)</b>(!?)", "<b>x</b><b>y</b>!"));
    ASSERT_EQ(regex.match_count(), 2);
    EXPECT_EQ(regex.submatch_count(), 2);
    EXPECT_EQ(regex.match_text(1), "<b>x</b>");
    EXPECT_EQ(regex.match_text(2), "<b>y</b>!");
    EXPECT_EQ(regex.submatch_text(1, 1), "x");
    EXPECT_EQ(regex.submatch_text(2, 1), "y");
    EXPECT_EQ(regex.submatch_text(2, 2), "!");
    // Out of range in every direction.
    EXPECT_EQ(regex.match_text(0), "");
    EXPECT_EQ(regex.match_text(3), "");
    EXPECT_EQ(regex.match_text(-1), "");
    EXPECT_EQ(regex.submatch_text(1, 0), "");
    EXPECT_EQ(regex.submatch_text(1, 3), "");
    EXPECT_EQ(regex.submatch_text(3, 1), "");
}

struct DialectCase {
    const char* name;
    std::string pattern;
    std::string subject;
    RegexOptions options;
    int expected_count;
    std::string expected_first;  // text of match 1
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.name; }

class RegexDialect : public testing::TestWithParam<DialectCase> {};

TEST_P(RegexDialect, MatchesAsThePagesNeed) {
    const DialectCase& c = GetParam();
    RegexObject regex;
    ASSERT_TRUE(regex.create(c.pattern, c.subject, c.options));
    EXPECT_EQ(regex.match_count(), c.expected_count);
    EXPECT_EQ(regex.match_text(1), c.expected_first);
}

// Option presets: the defaults ignore case and collect every match, as the first and first_only
// cases below show.
const RegexOptions kDefaults{};
const RegexOptions kCaseSensitive{.case_sensitive = true};
const RegexOptions kFirstOnly{.global = false};
const RegexOptions kQuoteEscape{.quote_escape = true};

// In "class_crosses_lines", [\s|\S] covers every character, so it crosses the line feed that "."
// stops at. In "empty_matches_move_on", x* on "ab" matches empty at offsets 0, 1 and 2, giving 3
// matches. In "non_overlapping", "aaaaa" holds only two "aa" because the search resumes after each
// match.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexDialect,
    testing::Values(
        DialectCase{"case_ignored_by_default", "HREF", "a href", kDefaults, 1, "href"},
        DialectCase{"case_sensitive_on_request", "HREF", "a href", kCaseSensitive, 0, ""},
        DialectCase{"dot_stops_at_line_feed", "a.b", "a\nb", kDefaults, 0, ""},
        DialectCase{"dot_takes_carriage_return", "a.b", "a\rb", kDefaults, 1, "a\rb"},
        DialectCase{"class_crosses_lines", "a[\\s|\\S]b", "a\nb", kDefaults, 1, "a\nb"},
        DialectCase{"lazy_span_is_shortest", "<div>[\\s|\\S]*?<script>",
                    "<div>1\r\n2<script>3<script>", kDefaults, 1, "<div>1\r\n2<script>"},
        DialectCase{"greedy_dot_takes_the_line", "href=\".*\" c", "href=\"a\" b=\"c\" c\n\" c",
                    kDefaults, 1, "href=\"a\" b=\"c\" c"},
        DialectCase{"leftmost_first", "b|abc", "abc", kDefaults, 1, "abc"},
        DialectCase{"non_overlapping", "aa", "aaaaa", kDefaults, 2, "aa"},
        DialectCase{"first_only_when_not_global", "a", "aaa", kFirstOnly, 1, "a"},
        DialectCase{"empty_matches_move_on", "x*", "ab", kDefaults, 3, ""},
        DialectCase{"literal_cr_lf_and_spaces", "</span>\r\n    <span>", "</span>\r\n    <span>",
                    kDefaults, 1, "</span>\r\n    <span>"},
        DialectCase{
            "double_byte_literals",
            std::string(kChapterOpen) + "(\\d+)" + std::string(kChapterClose),
            std::string("x") + std::string(kChapterOpen) + "12" + std::string(kChapterClose),
            kDefaults, 1, std::string(kChapterOpen) + "12" + std::string(kChapterClose)},
        // “ (A1 B0) is spelt by the bytes across 啊阿 (B0 A1 B0 A2) but is not there.
        DialectCase{"never_inside_a_character", "\xA1\xB0", "\xB0\xA1\xB0\xA2", kDefaults, 0, ""},
        DialectCase{"dot_is_one_whole_character", "^.$", "\xB0\xA1", kDefaults, 1, "\xB0\xA1"},
        DialectCase{
            "quote_marker_becomes_quote",
            std::string("href=") + std::string(kQuoteMarker) + "(.*?)" + std::string(kQuoteMarker),
            "<a href=\"x\">", kQuoteEscape, 1, "href=\"x\""},
        DialectCase{"quote_marker_literal_without_option",
                    std::string("href=") + std::string(kQuoteMarker), "href=\"x\"", kDefaults, 0,
                    ""}),
    [](const testing::TestParamInfo<DialectCase>& info) { return info.param.name; });

// pattern_text reports the pattern after the quote substitution, and unchanged when quote_escape
// is off.
TEST(RegexObject, QuoteEscapeChangesThePatternText) {
    RegexObject regex;
    ASSERT_TRUE(regex.create(std::string("a") + std::string(kQuoteMarker) + "b", "", kQuoteEscape));
    EXPECT_EQ(regex.pattern_text(), "a\"b");
    ASSERT_TRUE(regex.create(std::string("a") + std::string(kQuoteMarker), ""));
    EXPECT_EQ(regex.pattern_text(), std::string("a") + std::string(kQuoteMarker));
}

// In "(a)|(b)" over "b", group 1 took no part in the match and reads empty rather than failing.
TEST(RegexObject, GroupThatTookNoPartIsEmpty) {
    RegexObject regex;
    ASSERT_TRUE(regex.create("(a)|(b)", "b"));
    EXPECT_EQ(regex.submatch_text(1, 1), "");
    EXPECT_EQ(regex.submatch_text(1, 2), "b");
}

// After the second create, indices valid in the first run (match 2, group 1) read empty, and
// replace works on the new subject "xc".
TEST(RegexObject, SecondCreateForgetsTheFirstRun) {
    RegexObject regex;
    ASSERT_TRUE(regex.create("(a)(b)", "ab ab ab"));
    ASSERT_EQ(regex.match_count(), 3);
    ASSERT_TRUE(regex.create("c", "xc"));
    EXPECT_EQ(regex.match_count(), 1);
    EXPECT_EQ(regex.submatch_count(), 0);
    EXPECT_EQ(regex.match_text(2), "");
    EXPECT_EQ(regex.submatch_text(1, 1), "");
    EXPECT_EQ(regex.replace("_"), "x_");
}

TEST(RegexObject, GroupTextsComeBackAsGbk) {
    RegexObject regex;
    const std::string subject = "<dd><a href=\"/1_1/7.html\">" + std::string(kChapterOpen) + "7" +
                                std::string(kChapterClose) + "</a></dd>";
    ASSERT_TRUE(regex.create("<dd>.*?<a.*?href=\"(.*?)\">(.*?)</a></dd>", subject));
    ASSERT_EQ(regex.match_count(), 1);
    EXPECT_EQ(regex.submatch_text(1, 1), "/1_1/7.html");
    EXPECT_EQ(regex.submatch_text(1, 2),
              std::string(kChapterOpen) + "7" + std::string(kChapterClose));
}

// Subject bytes: x at 0 and 1, 啊 at 2 and 3, then a at 4, b at 5, c at 6. The upper-case pattern
// matches "abc" because case is ignored by default.
TEST(RegexObject, PositionsAreByteOffsetsInTheGbkSubject) {
    RegexObject regex;
    // x x 啊 a b c: "abc" starts at byte offset 4, while the match index in characters is 3.
    const std::string subject =
        "xx\xB0\xA1"
        "abc";
    ASSERT_TRUE(regex.create("A(b)c", subject));
    int position = -100;
    EXPECT_EQ(regex.match_text(1, &position), "abc");
    EXPECT_EQ(position, 4);
    EXPECT_EQ(regex.submatch_text(1, 1, &position), "b");
    EXPECT_EQ(position, 5);
    // The search starts at the character index taken as a byte position, and ignores case
    // exactly when the expression does: in 啊啊xAB ab the second match "ab" has index 6,
    // and from byte position 6 a case-ignoring search meets "AB" at offset 5 first.
    const std::string mixed = "\xB0\xA1\xB0\xA1xAB ab";
    ASSERT_TRUE(regex.create("ab", mixed));
    EXPECT_EQ(regex.match_text(2, &position), "ab");
    EXPECT_EQ(position, 5);
    // Case-sensitive, the first match is the lower-case "ab" at offset 8, and "AB" is no longer a
    // candidate.
    ASSERT_TRUE(regex.create("ab", mixed, {.case_sensitive = true}));
    EXPECT_EQ(regex.match_text(1, &position), "ab");
    EXPECT_EQ(position, 8);
    // A text that no longer stands in the subject (an invalid byte read back as "?").
    ASSERT_TRUE(regex.create("a.b",
                             "a\xFF"
                             "b"));
    EXPECT_EQ(regex.match_text(1, &position), "a?b");
    EXPECT_EQ(position, -2);
}

// "$1" and "$2" give the groups, so an empty group 2 leaves "<1|>". "$$" gives one "$" and "$&"
// the whole match. "$9" with no ninth group stays literal, as does a "$" at the end. "$`" and "$'"
// give the text before and after the match. With global off, only the first "a" is replaced.
TEST(RegexObject, ReplaceExpandsGroupsAndDollars) {
    RegexObject regex;
    ASSERT_TRUE(regex.create("(\\d)(x?)", "a1b2x"));
    EXPECT_EQ(regex.replace("<$1|$2>"), "a<1|>b<2|x>");
    EXPECT_EQ(regex.replace("$$[$&]"), "a$[1]b$[2x]");
    EXPECT_EQ(regex.replace("$9$"), "a$9$b$9$");
    ASSERT_TRUE(regex.create("b", "abc"));
    EXPECT_EQ(regex.replace("[$`|$']"), "a[a|c]c");
    ASSERT_TRUE(regex.create("a", "aaa", kFirstOnly));
    EXPECT_EQ(regex.replace("\xB0\xA1"),
              "\xB0\xA1"
              "aa");
}

TEST(RegexObject, CatastrophicBacktrackingStopsAtTheLimit) {
    RegexObject regex;
    // Nested quantifiers over a run of x that is followed by the required 'y' only after a
    // 'z': exponential backtracking unless the match limit stops it.
    const std::string subject = std::string(64, 'x') + "zy";
    EXPECT_FALSE(regex.create("(x+x+)+y", subject));
    expect_empty_reads(regex);
    const auto limited = regex.try_create("(x+x+)+y", subject);
    ASSERT_FALSE(limited);
    // The error carries no compile report, since the pattern itself compiled.
    EXPECT_EQ(limited.error(), (RegexError{RegexFailure::match_limit, std::nullopt}));
    expect_empty_reads(regex);
    // The object is usable again afterwards.
    EXPECT_TRUE(regex.create("z(y)", subject));
    EXPECT_EQ(regex.submatch_text(1, 1), "y");
}

// Each repeat carries one FF byte, 200000 in all. Since each becomes a single "?", the match is
// exactly the subject minus the trailing "tail", 4 bytes.
TEST(RegexObject, SeveralMegabyteSubjectWithInvalidBytes) {
    std::string subject = "<div id=\"content\">";
    for (int i = 0; i < 200000; ++i) subject += "\xB0\xA1&nbsp;\xFF<br />\r\n";
    subject += "<script>tail";
    ASSERT_GT(subject.size(), 3u * 1000 * 1000);
    RegexObject regex;
    ASSERT_TRUE(regex.create("<div id=\"content\">[\\s|\\S]*?<script>", subject));
    ASSERT_EQ(regex.match_count(), 1);
    const std::string text = regex.match_text(1);
    // Each invalid byte reads back as one "?"; nothing else is lost.
    EXPECT_EQ(text.size(), subject.size() - std::string("tail").size());
    EXPECT_EQ(text.substr(text.size() - 8), "<script>");
}

// The text of a long match is converted back to GBK, which is a third shorter than the
// UTF-8 the matcher read: its buffer holds what it says and no more.
TEST(RegexObject, LongMatchComesBackInABufferOfItsOwnSize) {
    // Each repeat has two double-byte characters, so the match shrinks by a third when converted
    // back from UTF-8; the capacity bound allows at most 1% slack over the size.
    std::string block;
    for (int i = 0; i < 100000; ++i) block += "\xB0\xA1\xB0\xA2&nbsp;<br />\r\n";
    const std::string match = "<div id=\"content\">" + block + "<script>";
    RegexObject regex;
    ASSERT_TRUE(regex.create("<div id=\"content\">[\\s|\\S]*?<script>", "head" + match + "tail"));
    const std::string text = regex.match_text(1);
    EXPECT_EQ(text, match);
    EXPECT_LE(text.capacity(), text.size() + text.size() / 100);
}

// Reads jump back and forth across 5000 matches, so each read must answer correctly whatever was
// read before it.
TEST(RegexObject, ThousandsOfMatchesReadBackInAnyOrder) {
    std::string subject;
    for (int i = 1; i <= 5000; ++i) {
        subject += "<dd><a href=\"/" + std::to_string(i) + ".html\">" + std::string(kChapterOpen) +
                   std::to_string(i) + std::string(kChapterClose) + "</a></dd>\r\n";
    }
    RegexObject regex;
    ASSERT_TRUE(regex.create("<dd>.*?<a.*?href=\"(.*?)\">(.*?)</a></dd>", std::move(subject)));
    ASSERT_EQ(regex.match_count(), 5000);
    // The buffer starts non-empty, so read_submatch must overwrite rather than append.
    std::string reused = "left over from before";
    for (const int i : {5000, 1, 2500, 513, 512, 4999}) {
        const std::string href = "/" + std::to_string(i) + ".html";
        EXPECT_EQ(regex.submatch_text(i, 1), href);
        regex.read_submatch(i, 1, reused);
        EXPECT_EQ(reused, href);
        regex.read_submatch(i, 2, reused);
        EXPECT_EQ(reused,
                  std::string(kChapterOpen) + std::to_string(i) + std::string(kChapterClose));
    }
}

// Indices -1 to 3 on both axes cover out-of-range reads and the groups that took no part: group 2
// of match 1 and group 1 of match 2. Resetting to "stale" each time exposes a read that left the
// buffer untouched.
TEST(RegexObject, ReadingIntoABufferAnswersAsSubmatchText) {
    RegexObject regex;
    ASSERT_TRUE(regex.create("(a)|(b)", "ab"));
    std::string buffer;
    for (int match = -1; match <= 3; ++match) {
        for (int group = -1; group <= 3; ++group) {
            buffer = "stale";
            regex.read_submatch(match, group, buffer);
            EXPECT_EQ(buffer, regex.submatch_text(match, group)) << match << "," << group;
        }
    }
}

// The bytes after the zero byte are ignored, so only the first "b" is found.
TEST(RegexObject, SubjectEndsAtItsFirstZeroByte) {
    RegexObject regex;
    ASSERT_TRUE(regex.create("b", std::string("ab\0b", 4)));
    EXPECT_EQ(regex.match_count(), 1);
}

}  // namespace
}  // namespace vardelle::text
