#pragma once
// RegexObject: one regular expression run once over a GBK subject, whose matches and
// capture groups are then read by 1-based number.
//
// Matching runs on PCRE2 (with JIT) over the subject converted to UTF-8, so it works on
// whole characters. The dialect: `.` matches anything but a line feed (a carriage
// return is ordinary), `*?` is lazy, `[\s|\S]` crosses line ends, matching is
// leftmost-first and a global run collects non-overlapping matches left to right.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace vardelle::text {

struct RegexOptions {
    bool case_sensitive = false;
    bool multiline = true;
    bool global = true;
    // "#引号" in the pattern stands for a double quote.
    bool quote_escape = false;
};

enum class RegexFailure {
    pattern_rejected,  // the engine refused the pattern
    match_limit,       // the run exceeded the match, depth or heap limit
    engine_error,      // any other matching error
};

// Why the engine refused a pattern, as PCRE2 reported it.
struct RegexCompileError {
    int code = 0;  // PCRE2's compile error number
    // Where the engine stopped, in bytes of the GBK pattern after the quote substitution.
    std::size_t offset = 0;
    std::string message;  // PCRE2's text for `code`

    bool operator==(const RegexCompileError&) const = default;
};

// Why a run produced no match collection.
struct RegexError {
    RegexFailure failure = RegexFailure::engine_error;
    // The engine's report, with pattern_rejected only.
    std::optional<RegexCompileError> compile_error;

    bool operator==(const RegexError&) const = default;
};

class RegexObject {
public:
    // Bounds that keep a pathological pattern or page from hanging a worker.
    static constexpr std::uint32_t kMatchLimit = 10'000'000;
    static constexpr std::uint32_t kDepthLimit = 1'000'000;
    static constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;

    RegexObject();
    ~RegexObject();
    RegexObject(const RegexObject&) = delete;
    RegexObject& operator=(const RegexObject&) = delete;

    // Runs `pattern` over `subject`: a match collection (also when it found nothing), or
    // why there is none, in which case every read answers empty. The object keeps the
    // subject: a caller done with a long page moves it in rather than paying for a copy.
    base::Expected<void, RegexError> try_create(std::string_view pattern, std::string subject,
                                                const RegexOptions& options = {});
    // try_create's quiet answer, as the scrapers use it: true when there is a collection.
    bool create(std::string_view pattern, std::string subject, const RegexOptions& options = {});

    int match_count() const;
    // Text of match `match_index` (from 1); "" when there is no such match. With
    // `position`, also its 0-based byte offset in the subject, or -2 when not found.
    std::string match_text(int match_index, int* position = nullptr) const;
    // Text of group `group_index` of match `match_index` (both from 1); "" when there is
    // no such match or group or the group took no part in the match. `position` as above,
    // searched from the whole match's start.
    std::string submatch_text(int match_index, int group_index, int* position = nullptr) const;
    // As submatch_text without the position, written into `into` (its old content
    // dropped), so a caller reading thousands of groups reuses one buffer.
    void read_submatch(int match_index, int group_index, std::string& into) const;
    // Number of capture groups of the first match; 0 when there is no match.
    int submatch_count() const;
    // The subject with the matches replaced (each one, or the first unless global). In
    // `replacement`, `$1`..`$99` stand for groups, `$&` for the match, `$`` and `$'` for
    // the text before and after it, and `$$` for a dollar; "" before a successful create.
    std::string replace(std::string_view replacement) const;
    // The pattern after the quote substitution; "" before a successful create.
    std::string pattern_text() const;

private:
    struct Compiled;
    // Offsets into the UTF-8 subject; 32 bits each, so subjects beyond 4 GiB are refused.
    using Offset = std::uint32_t;
    static constexpr Offset kUnsetOffset = 0xFFFFFFFF;
    // Offsets are kept in blocks of whole matches, so a run of many matches never copies
    // what it has collected and no single allocation grows with the page.
    static constexpr std::size_t kOffsetBlockBytes = 16 * 1024;
    const Offset* match_offsets(int match_index) const;
    Offset* append_match();
    // Collects the matches; why it could not finish, nothing when it did.
    std::optional<RegexFailure> run_matches();
    // The UTF-8 text between two offsets; empty when either is unset.
    std::string_view span(Offset begin, Offset end) const;
    const Offset* group_pair(int match_index, int group_index) const;
    int position_of(int match_index, const std::string& text) const;
    void release();
    // The pattern compiled for this thread, from its cache when compiled before, or why
    // PCRE2 refused it.
    static base::Expected<std::shared_ptr<const Compiled>, RegexCompileError> compiled_pattern(
        const std::string& pattern_utf8, std::uint32_t compile_options);

    std::shared_ptr<const Compiled> m_compiled;
    std::string m_pattern_text;
    std::string m_subject_gbk;
    std::string m_subject_utf8;
    // Per match, (groups + 1) pairs of UTF-8 offsets; unset groups hold kUnsetOffset.
    std::vector<std::unique_ptr<Offset[]>> m_offset_blocks;
    std::size_t m_offsets_per_match = 2;
    int m_block_shift = 0;  // each block holds 2^m_block_shift matches
    int m_group_count = 0;
    int m_match_count = 0;
    bool m_has_collection = false;
    bool m_global = true;
    bool m_ignore_case = true;
};

}  // namespace vardelle::text
