#include "text/regex_object.h"

#include <algorithm>
#include <array>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "text/codepage.h"
#include "text/gbk_text.h"
#include "text/utf8.h"

namespace vardelle::text {
namespace {

// "#引号" in GBK: the marker that stands for a double quote in quote-escaped patterns.
constexpr std::string_view kQuoteMarker = "#\xD2\xFD\xBA\xC5";

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct JitStackDeleter {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// PCRE2's report on a refused pattern. Its offset counts bytes of the UTF-8 pattern it
// was given; the caller wrote GBK, so the offset is carried back into GBK bytes.
// Why a run of a pattern the engine took produced no collection.
base::Unexpected<RegexError> failure(RegexFailure kind) {
    return base::unexpected(RegexError{kind, std::nullopt});
}

RegexCompileError compile_error_from(int code, PCRE2_SIZE offset, const std::string& pattern_utf8) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
    RegexCompileError error;
    error.code = code;
    error.offset = utf8_to_cp936(std::string_view(pattern_utf8).substr(0, offset)).size();
    if (length > 0) {
        error.message.assign(reinterpret_cast<const char*>(buffer.data()),
                             static_cast<std::size_t>(length));
    }
    return error;
}

}  // namespace

struct RegexObject::Compiled {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match_data;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> match_context;
    std::unique_ptr<pcre2_jit_stack, JitStackDeleter> jit_stack;
    bool jit = false;
};

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;

void RegexObject::release() {
    m_compiled.reset();
    m_pattern_text.clear();
    m_subject_gbk.clear();
    m_subject_utf8.clear();
    m_offset_blocks.clear();
    m_group_count = 0;
    m_match_count = 0;
    m_has_collection = false;
}

base::Expected<std::shared_ptr<const RegexObject::Compiled>, RegexCompileError>
RegexObject::compiled_pattern(const std::string& pattern_utf8, std::uint32_t compile_options) {
    // Compiling with JIT maps executable memory and a JIT stack maps 8 MiB of address
    // space, and unmapping either stalls every thread of the process. A download cleans
    // thousands of chapter pages with one expression, so each thread keeps the patterns it
    // compiled last; the objects themselves stay one per run as before.
    struct Entry {
        std::string pattern;
        std::uint32_t options;
        std::shared_ptr<const Compiled> compiled;
    };
    constexpr std::size_t kKept = 8;  // every expression of the program's scrapers
    thread_local std::vector<Entry> kept;
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const Entry& entry) {
        return entry.options == compile_options && entry.pattern == pattern_utf8;
    });
    if (found != kept.end()) {
        std::rotate(kept.begin(), found, found + 1);  // most recent first
        return kept.front().compiled;
    }

    // A line feed is the only line end, so `.` matches a carriage return but never a
    // line feed, whatever the page's line endings.
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> compile_context(
        pcre2_compile_context_create(nullptr));
    pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_utf8.data()),
                                       pattern_utf8.size(), compile_options, &error_code,
                                       &error_offset, compile_context.get()));
    if (!compiled->code) {
        return base::unexpected(compile_error_from(error_code, error_offset, pattern_utf8));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    compiled->jit = pcre2_jit_compile(compiled->code.get(), PCRE2_JIT_COMPLETE) == 0;
    compiled->match_data.reset(pcre2_match_data_create_from_pattern(compiled->code.get(), nullptr));
    compiled->match_context.reset(pcre2_match_context_create(nullptr));
    compiled->jit_stack.reset(pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr));
    if (compiled->match_context) {
        pcre2_set_match_limit(compiled->match_context.get(), kMatchLimit);
        pcre2_set_depth_limit(compiled->match_context.get(), kDepthLimit);
        pcre2_set_heap_limit(compiled->match_context.get(), kHeapLimitKiB);
        if (compiled->jit_stack) {
            pcre2_jit_stack_assign(compiled->match_context.get(), nullptr,
                                   compiled->jit_stack.get());
        }
    }
    if (kept.size() == kKept) kept.pop_back();
    kept.insert(kept.begin(), Entry{pattern_utf8, compile_options, compiled});
    return std::shared_ptr<const Compiled>(std::move(compiled));
}

bool RegexObject::create(std::string_view pattern, std::string subject,
                         const RegexOptions& options) {
    return try_create(pattern, std::move(subject), options).has_value();
}

base::Expected<void, RegexError> RegexObject::try_create(std::string_view pattern,
                                                         std::string subject,
                                                         const RegexOptions& options) {
    release();
    m_global = options.global;
    m_ignore_case = !options.case_sensitive;

    const std::string pattern_gbk =
        options.quote_escape ? text_replace_all(pattern, kQuoteMarker, "\"") : std::string(pattern);
    const std::string pattern_utf8 = cp936_to_utf8(pattern_gbk);

    std::uint32_t compile_options = PCRE2_UTF;
    if (m_ignore_case) compile_options |= PCRE2_CASELESS;
    if (options.multiline) compile_options |= PCRE2_MULTILINE;
    auto found = compiled_pattern(pattern_utf8, compile_options);
    if (!found) {
        return base::unexpected(
            RegexError{RegexFailure::pattern_rejected, std::move(found).error()});
    }
    std::shared_ptr<const Compiled> compiled = std::move(found).value();
    if (!compiled->match_data || !compiled->match_context) {
        return failure(RegexFailure::engine_error);
    }
    std::uint32_t capture_count = 0;
    pcre2_pattern_info(compiled->code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);

    m_compiled = std::move(compiled);
    m_group_count = static_cast<int>(capture_count);
    m_offsets_per_match = (static_cast<std::size_t>(m_group_count) + 1) * 2;
    // A power of two, so that finding a match's block is a shift and a mask.
    m_block_shift = 0;
    while ((std::size_t{2} << m_block_shift) * m_offsets_per_match * sizeof(Offset) <=
           kOffsetBlockBytes) {
        ++m_block_shift;
    }
    subject.resize(std::min(subject.size(), subject.find('\0')));
    m_subject_gbk = std::move(subject);
    m_subject_utf8 = cp936_to_utf8(m_subject_gbk);
    if (m_subject_utf8.size() >= kUnsetOffset) {
        release();
        return failure(RegexFailure::engine_error);
    }

    if (const std::optional<RegexFailure> run_failure = run_matches()) {
        // A run that could not finish leaves no collection at all rather than a partial
        // one that would look like the whole answer.
        release();
        return failure(*run_failure);
    }
    m_pattern_text = pattern_gbk;
    m_has_collection = true;
    return {};
}

std::optional<RegexFailure> RegexObject::run_matches() {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(m_subject_utf8.data());
    const std::size_t length = m_subject_utf8.size();
    pcre2_match_data* match_data = m_compiled->match_data.get();
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data);

    // The subject is the converter's output and always valid UTF-8, so no call needs to
    // check it (a check per call would rescan the rest of the subject every time).
    const bool jit = m_compiled->jit;
    std::size_t start = 0;
    while (start <= length) {
        const int rc =
            jit ? pcre2_jit_match(m_compiled->code.get(), subject, length, start, 0, match_data,
                                  m_compiled->match_context.get())
                : pcre2_match(m_compiled->code.get(), subject, length, start, PCRE2_NO_UTF_CHECK,
                              match_data, m_compiled->match_context.get());
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            const bool limit = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
                               rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
                               rc == PCRE2_ERROR_NOMEMORY;
            return limit ? RegexFailure::match_limit : RegexFailure::engine_error;
        }
        Offset* offsets = append_match();
        for (std::size_t i = 0; i < m_offsets_per_match; ++i) {
            offsets[i] = ovector[i] == PCRE2_UNSET ? kUnsetOffset : static_cast<Offset>(ovector[i]);
        }
        if (!m_global) break;

        const std::size_t match_end = ovector[1];
        if (match_end > ovector[0]) {
            start = match_end;
        } else {
            // After an empty match the next search starts one character further on, so
            // the run always moves forward.
            start = match_end + 1;
            while (start < length && is_utf8_continuation(m_subject_utf8[start])) ++start;
        }
    }
    return std::nullopt;
}

int RegexObject::match_count() const { return m_match_count; }

int RegexObject::submatch_count() const { return m_match_count > 0 ? m_group_count : 0; }

RegexObject::Offset* RegexObject::append_match() {
    const auto index = static_cast<std::size_t>(m_match_count);
    const std::size_t in_block = index & ((std::size_t{1} << m_block_shift) - 1);
    if (in_block == 0) {
        m_offset_blocks.push_back(std::make_unique_for_overwrite<Offset[]>(
            (std::size_t{1} << m_block_shift) * m_offsets_per_match));
    }
    ++m_match_count;
    return &m_offset_blocks.back()[in_block * m_offsets_per_match];
}

const RegexObject::Offset* RegexObject::match_offsets(int match_index) const {
    const auto index = static_cast<std::size_t>(match_index - 1);
    const std::size_t in_block = index & ((std::size_t{1} << m_block_shift) - 1);
    return &m_offset_blocks[index >> m_block_shift][in_block * m_offsets_per_match];
}

const RegexObject::Offset* RegexObject::group_pair(int match_index, int group_index) const {
    if (match_index < 1 || match_index > m_match_count) return nullptr;
    if (group_index < 1 || group_index > m_group_count) return nullptr;
    return match_offsets(match_index) + group_index * 2;
}

std::string_view RegexObject::span(Offset begin, Offset end) const {
    if (begin == kUnsetOffset || end == kUnsetOffset || end < begin) return {};
    return std::string_view(m_subject_utf8).substr(begin, end - begin);
}

std::string RegexObject::match_text(int match_index, int* position) const {
    if (match_index < 1 || match_index > m_match_count) return {};
    const Offset* pair = match_offsets(match_index);
    std::string text = utf8_to_cp936(span(pair[0], pair[1]));
    if (position) *position = position_of(match_index, text);
    return text;
}

std::string RegexObject::submatch_text(int match_index, int group_index, int* position) const {
    const Offset* pair = group_pair(match_index, group_index);
    if (pair == nullptr) return {};
    std::string text = utf8_to_cp936(span(pair[0], pair[1]));
    if (position) *position = position_of(match_index, text);
    return text;
}

void RegexObject::read_submatch(int match_index, int group_index, std::string& into) const {
    const Offset* pair = group_pair(match_index, group_index);
    utf8_to_cp936(pair != nullptr ? span(pair[0], pair[1]) : std::string_view(), into);
}

// The match's index counted in UTF-16 units, as the wide-character engine would report
// it, is used as the 1-based byte position from which the GBK subject is searched for the
// text; the result is that text's 0-based byte offset, or -2.
int RegexObject::position_of(int match_index, const std::string& text) const {
    const Offset match_begin = match_offsets(match_index)[0];
    long long first_index = 0;
    for (Offset i = 0; i < match_begin; ++i) {
        const char byte = m_subject_utf8[i];
        if (is_utf8_continuation(byte)) continue;
        // A character beyond the basic plane is two UTF-16 units.
        first_index += static_cast<unsigned char>(byte) >= 0xF0 ? 2 : 1;
    }
    const int start = first_index < 1 ? 1 : static_cast<int>(first_index);
    const int found = text_find(m_subject_gbk, text, start,
                                m_ignore_case ? LetterCase::ignore_ascii : LetterCase::exact);
    return found < 0 ? -2 : found - 1;
}

std::string RegexObject::replace(std::string_view replacement) const {
    if (!m_has_collection) return {};
    const std::string replacement_utf8 = cp936_to_utf8(replacement);
    const std::string_view subject = m_subject_utf8;
    const std::size_t pairs = m_offsets_per_match / 2;
    std::string result;
    result.reserve(subject.size());
    std::size_t copied = 0;
    for (int m = 0; m < m_match_count; ++m) {
        const Offset* ovector = match_offsets(m + 1);
        const std::size_t begin = ovector[0];
        const std::size_t end = ovector[1];
        result.append(subject.substr(copied, begin - copied));
        for (std::size_t i = 0; i < replacement_utf8.size(); ++i) {
            const char c = replacement_utf8[i];
            const char next = i + 1 < replacement_utf8.size() ? replacement_utf8[i + 1] : '\0';
            if (c != '$' || next == '\0') {
                result += c;
                continue;
            }
            if (next == '$') {
                result += '$';
                ++i;
            } else if (next == '&') {
                result.append(subject.substr(begin, end - begin));
                ++i;
            } else if (next == '`') {
                result.append(subject.substr(0, begin));
                ++i;
            } else if (next == '\'') {
                result.append(subject.substr(end));
                ++i;
            } else if (next >= '0' && next <= '9') {
                // Two digits when they name an existing group, else one.
                std::size_t group = static_cast<std::size_t>(next - '0');
                std::size_t used = 1;
                const char third = i + 2 < replacement_utf8.size() ? replacement_utf8[i + 2] : '\0';
                if (third >= '0' && third <= '9' && group * 10 + (third - '0') < pairs) {
                    group = group * 10 + static_cast<std::size_t>(third - '0');
                    used = 2;
                }
                if (group == 0 || group >= pairs) {
                    result += c;
                    continue;
                }
                const Offset group_begin = ovector[group * 2];
                const Offset group_end = ovector[group * 2 + 1];
                if (group_begin != kUnsetOffset && group_end != kUnsetOffset &&
                    group_end >= group_begin) {
                    result.append(subject.substr(group_begin, group_end - group_begin));
                }
                i += used;
            } else {
                result += c;
            }
        }
        copied = end;
    }
    result.append(subject.substr(copied));
    return utf8_to_cp936(result);
}

std::string RegexObject::pattern_text() const { return m_has_collection ? m_pattern_text : ""; }

}  // namespace vardelle::text
