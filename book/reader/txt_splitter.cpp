#include "book/reader/txt_splitter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "book/common/book_text.h"
#include "book/reader/chapter_headings.h"
#include "text/utf8.h"

namespace vardelle::book {
namespace {

// Reads of this size cost no more per byte than larger ones, and keep the buffer small.
constexpr std::size_t kReadBytes = 64 * 1024;

base::Unexpected<OpenError> too_many_chapters(const TxtBounds& bounds) {
    return base::unexpected(
        OpenError{OpenError::Kind::too_large,
                  {},
                  "more than " + std::to_string(bounds.chapters) + " chapters"});
}

// One line of the file, or a piece of one that ran past TxtBounds::line_bytes.
struct Line {
    std::uint64_t begin = 0;  // its first byte
    std::uint64_t next = 0;   // where the next line (or piece) begins
    std::string_view raw;     // its bytes, without the line break, when is_short
    bool is_short = false;    // at most TxtBounds::name_bytes long, and whole
    bool cut = false;         // a piece of a longer line: no line break follows
};

// What the splitter looks for, in the file's encoding.
class EncodingFacts {
public:
    // Made once for each encoding: opening the converters costs more than splitting a
    // short file.
    static const EncodingFacts& of(TextEncoding encoding) {
        static const EncodingFacts facts[] = {
            EncodingFacts(TextEncoding::utf8), EncodingFacts(TextEncoding::utf16le),
            EncodingFacts(TextEncoding::utf16be), EncodingFacts(TextEncoding::gb18030)};
        return facts[static_cast<int>(encoding)];
    }

    // How many bytes of blanks `raw` begins with. `raw` begins at a character boundary,
    // and each blank is a whole character, so the count ends at one too.
    std::size_t blank_prefix(std::string_view raw) const {
        std::size_t at = 0;
        for (;;) {
            const auto blank = std::find_if(
                m_blanks.begin(), m_blanks.end(),
                [&](const std::string& b) { return !b.empty() && raw.substr(at).starts_with(b); });
            if (blank == m_blanks.end()) return at;
            at += blank->size();
        }
    }
    bool is_blank(const Line& line) const {
        return line.is_short && blank_prefix(line.raw) == line.raw.size();
    }
    // Whether the line may be a heading at all: only those are decoded and matched.
    bool may_be_heading(const Line& line) const {
        if (!line.is_short) return false;
        const std::string_view rest = line.raw.substr(blank_prefix(line.raw));
        return std::any_of(m_heading_starts.begin(), m_heading_starts.end(),
                           [&](const std::string& s) { return !s.empty() && rest.starts_with(s); });
    }
    const std::string& author_label() const { return m_author_label; }
    const std::string& genre_label() const { return m_genre_label; }
    const std::string& source_label() const { return m_source_label; }

private:
    explicit EncodingFacts(TextEncoding encoding) {
        for (std::string_view blank : {" ", "\t", "　"}) {
            m_blanks.push_back(TextDecoder::encode(blank, encoding));
        }
        for (std::string_view start : {"第", "序", "楔", "番", "C", "c"}) {
            m_heading_starts.push_back(TextDecoder::encode(start, encoding));
        }
        m_author_label = TextDecoder::encode(kAuthorLabel, encoding);
        m_genre_label = TextDecoder::encode(kGenreLabel, encoding);
        m_source_label = TextDecoder::encode(kSourceLabel, encoding);
    }

    std::vector<std::string> m_blanks;
    std::vector<std::string> m_heading_starts;
    std::string m_author_label;
    std::string m_genre_label;
    std::string m_source_label;
};

// Where one chapter's text is cut into pieces within the bounds.
class PieceCutter {
public:
    struct Piece {
        std::uint64_t begin;
        std::uint64_t end;
        bool has_text;
    };

    void start(std::uint64_t begin, std::uint64_t soft_limit) {
        m_pieces.clear();
        m_begin = begin;
        m_soft_limit = soft_limit;
        m_has_text = false;
    }
    void add(const Line& line, bool blank) {
        m_has_text = m_has_text || !blank;
        if (line.cut || line.next - m_begin >= m_soft_limit) {
            m_pieces.push_back({m_begin, line.next, m_has_text});
            m_begin = line.next;
            m_has_text = false;
        }
    }
    // The text ends at `end`, which may lie before the last cut (our own layout leaves
    // the separator line out); a chapter keeps at least one piece, if empty.
    const std::vector<Piece>& close(std::uint64_t end) {
        if (end > m_begin || m_pieces.empty()) {
            m_pieces.push_back({m_begin, std::max(end, m_begin), m_has_text});
        } else {
            m_pieces.back().end = std::min(m_pieces.back().end, end);
        }
        return m_pieces;
    }
    std::size_t piece_count() const { return m_pieces.size(); }

private:
    std::vector<Piece> m_pieces;
    std::uint64_t m_begin = 0;
    std::uint64_t m_soft_limit = 0;
    bool m_has_text = false;
};

// Turns the file's lines, in order, into chapters.
class ChapterSplitter {
public:
    ChapterSplitter(TextDecoder& decoder, const EncodingFacts& facts, const TxtBounds& bounds,
                    std::uint64_t text_begin)
        : m_decoder(decoder), m_facts(facts), m_bounds(bounds) {
        m_header.reserve(5);
        begin_chapter(std::string(kPreambleName), text_begin, text_begin, Kind::preamble);
        m_parts.start(text_begin, bounds.part_bytes);
    }

    // False once the file holds too many chapters.
    bool add(const Line& line) {
        switch (m_state) {
            case State::header:
                return add_to_header(line);
            case State::own:
                return add_own(line);
            case State::foreign:
                return add_foreign(line);
        }
        return false;
    }

    // Everything has been added; the text ends at `end`.
    base::Expected<TxtIndex, OpenError> finish(std::uint64_t end) {
        if (m_state == State::header && !replay_header_as_foreign()) return too_large();
        bool within_bounds = true;
        if (m_state == State::own) {
            within_bounds = end_chapter(m_previous_empty ? m_previous_begin : end);
        } else if (m_seen_heading) {
            within_bounds = end_chapter(end);
        } else {
            int number = 0;
            for (const PieceCutter::Piece& part : m_parts.close(end)) {
                if (!part.has_text) continue;
                add_chapter("第" + std::to_string(++number) + "部分", part.begin, part.end,
                            part.begin);
            }
            within_bounds = m_index.chapters.size() <= m_bounds.chapters;
        }
        if (!within_bounds) return too_large();
        if (m_index.chapters.empty() && !m_index.own_layout) {
            return base::unexpected(OpenError{OpenError::Kind::not_a_book, {}, "no text in it"});
        }
        return std::move(m_index);
    }

private:
    enum class State { header, own, foreign };
    enum class Kind { preamble, chapter };

    struct KeptLine {
        Line line;
        std::string raw;
    };

    base::Unexpected<OpenError> too_large() const { return too_many_chapters(m_bounds); }

    // Our own header: a title, "作者：…", "类型：…", "来源：…" (in downloads that record
    // it), an empty line. The lines are kept until it is clear whether they are one.
    bool add_to_header(const Line& line) {
        const std::size_t index = m_header.size();
        const std::string_view raw = line.raw;
        const bool has_source = index == 4;  // the fourth line was the source's
        const bool fits =
            line.is_short && (index == 0   ? !m_facts.is_blank(line)
                              : index == 1 ? raw.starts_with(m_facts.author_label())
                              : index == 2 ? raw.starts_with(m_facts.genre_label())
                              : index == 3 ? raw.empty() || raw.starts_with(m_facts.source_label())
                                           : raw.empty());
        KeptLine& kept = m_header.emplace_back(KeptLine{line, std::string(raw)});
        kept.line.raw = kept.raw;
        if (!fits) return replay_header_as_foreign();
        if (!raw.empty() || index < 3) return true;

        m_state = State::own;
        m_index.own_layout = true;
        m_index.title = std::string(trim_blanks(m_decoder.decode(m_header[0].raw)));
        m_index.author = std::string(trim_blanks(m_decoder.decode(
            std::string_view(m_header[1].raw).substr(m_facts.author_label().size()))));
        m_index.genre = std::string(trim_blanks(m_decoder.decode(
            std::string_view(m_header[2].raw).substr(m_facts.genre_label().size()))));
        if (has_source) {
            m_index.source = std::string(trim_blanks(m_decoder.decode(
                std::string_view(m_header[3].raw).substr(m_facts.source_label().size()))));
        }
        m_previous_empty = true;
        m_previous_begin = m_header.back().line.begin;
        begin_chapter(std::string(kPreambleName), m_header.back().line.next,
                      m_header.back().line.next, Kind::preamble);
        m_header.clear();
        return true;
    }

    bool replay_header_as_foreign() {
        m_state = State::foreign;
        std::vector<KeptLine> lines = std::move(m_header);
        m_header.clear();
        for (KeptLine& kept : lines) {
            kept.line.raw = kept.raw;
            if (!add_foreign(kept.line)) return false;
        }
        return true;
    }

    bool add_own(const Line& line) {
        bool within_bounds = true;
        if (m_previous_empty && line.is_short && !line.raw.empty() &&
            m_facts.blank_prefix(line.raw) == 0) {
            within_bounds = end_chapter(m_previous_begin);
            begin_chapter(m_decoder.decode(line.raw), line.begin, line.next, Kind::chapter);
        } else {
            m_cutter.add(line, m_facts.is_blank(line));
        }
        m_previous_empty = line.is_short && line.raw.empty();
        m_previous_begin = line.begin;
        return within_bounds;
    }

    bool add_foreign(const Line& line) {
        if (m_facts.may_be_heading(line)) {
            std::string decoded = m_decoder.decode(line.raw);
            if (is_chapter_heading(decoded)) {
                const bool within_bounds = end_chapter(line.begin);
                m_seen_heading = true;
                begin_chapter(std::string(trim_blanks(decoded)), line.begin, line.next,
                              Kind::chapter);
                return within_bounds;
            }
        }
        const bool blank = m_facts.is_blank(line);
        m_cutter.add(line, blank);
        if (!m_seen_heading) {
            m_parts.add(line, blank);
            if (m_parts.piece_count() > m_bounds.chapters) return false;
        }
        return true;
    }

    // A chapter whose lines begin at `block_begin` and its text at `begin`.
    void begin_chapter(std::string name, std::uint64_t block_begin, std::uint64_t begin,
                       Kind kind) {
        m_name = std::move(name);
        m_kind = kind;
        m_block_begin = block_begin;
        m_cutter.start(begin, m_bounds.chapter_bytes);
    }

    void add_chapter(std::string name, std::uint64_t begin, std::uint64_t end,
                     std::uint64_t block_begin) {
        m_index.chapters.push_back({std::move(name), {}});
        m_index.spans.push_back({begin, end, block_begin});
    }

    // The chapter going on ends at `end`: its pieces join the index. A preamble of blanks
    // is left out.
    bool end_chapter(std::uint64_t end) {
        const std::vector<PieceCutter::Piece>& pieces = m_cutter.close(end);
        if (m_kind == Kind::preamble &&
            std::none_of(pieces.begin(), pieces.end(), [](const auto& p) { return p.has_text; })) {
            return true;
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string name = m_name;
            if (i > 0) name += "（续" + std::to_string(i) + "）";
            add_chapter(std::move(name), pieces[i].begin, pieces[i].end,
                        i == 0 ? m_block_begin : pieces[i].begin);
        }
        return m_index.chapters.size() <= m_bounds.chapters;
    }

    TextDecoder& m_decoder;
    const EncodingFacts& m_facts;
    const TxtBounds& m_bounds;
    TxtIndex m_index;
    State m_state = State::header;
    std::vector<KeptLine> m_header;
    // The chapter going on.
    std::string m_name;
    Kind m_kind = Kind::preamble;
    std::uint64_t m_block_begin = 0;
    PieceCutter m_cutter;
    // Our own layout: whether the line before was empty, and where it began.
    bool m_previous_empty = false;
    std::uint64_t m_previous_begin = 0;
    // Other files: the parts the text would be cut into if no heading ever comes.
    bool m_seen_heading = false;
    PieceCutter m_parts;
};

// Reads the file once from `start`, in buffers of kReadBytes, and hands each line to a
// callback; keeps the line being looked at whole up to TxtBounds::line_bytes.
class LineReader {
public:
    enum class End { done, not_valid, zero_byte, read_error, stopped };

    // `validator`: checks that the text is all valid; none when what does not decode
    // is replaced instead.
    LineReader(const ReadAt& read, TextEncoding encoding, const TxtBounds& bounds,
               std::uint64_t start, TextDecoder* validator)
        : m_read(read),
          m_bounds(bounds),
          m_encoding(encoding),
          m_unit(encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be ? 2 : 1),
          m_base(start),
          m_validator(validator),
          // Even and room for a whole character, so that a cut can fall between two.
          m_line_bytes(std::max<std::size_t>(bounds.line_bytes & ~std::size_t{1}, 4)),
          m_capacity(kReadBytes + m_line_bytes + 8),
          m_buffer(new char[m_capacity]) {}

    template <typename Take>
    End run(Take&& take) {
        for (;;) {
            const std::size_t usable = m_pos + ((m_size - m_pos) & ~(m_unit - 1));
            const std::size_t brk = find_break(usable);
            if (brk - m_pos > m_line_bytes) {
                const std::size_t cut = character_boundary(m_pos + m_line_bytes);
                if (!take(line(m_pos, cut, cut, true))) return End::stopped;
                m_pos = m_scan = cut;
                continue;
            }
            if (brk < usable) {
                const bool cr = unit_at(brk) == '\r';
                const bool lf_known = !cr || brk + m_unit < usable || m_eof;
                if (lf_known) {
                    const bool crlf = cr && brk + m_unit < usable && unit_at(brk + m_unit) == '\n';
                    const std::size_t next = brk + (crlf ? 2 * m_unit : m_unit);
                    if (!take(line(m_pos, brk, next, false))) return End::stopped;
                    m_pos = m_scan = next;
                    continue;
                }
            }
            // The line goes on past what has been read (or a CR may be followed by LF).
            m_scan = brk;
            if (m_eof) {
                if (m_validator && !m_validator->valid(span(0, usable))) return End::not_valid;
                if (usable > m_pos && !take(line(m_pos, usable, usable, false))) {
                    return End::stopped;
                }
                m_end = m_base + usable;
                return End::done;
            }
            if (const End refilled = refill(); refilled != End::done) return refilled;
        }
    }

    // Where the text ends: after its last whole unit.
    std::uint64_t end() const { return m_end; }
    // The errno of a read that failed.
    int read_error() const { return m_read_error; }

private:
    std::string_view span(std::size_t from, std::size_t to) const {
        return std::string_view(m_buffer.get() + from, to - from);
    }

    unsigned unit_at(std::size_t at) const {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(m_buffer[i]); };
        if (m_unit == 1) return byte(at);
        return m_encoding == TextEncoding::utf16le ? byte(at) | byte(at + 1) << 8
                                                   : byte(at) << 8 | byte(at + 1);
    }

    // The first CR or LF in [m_scan, usable), or usable.
    std::size_t find_break(std::size_t usable) {
        if (m_unit == 1) {
            // The next LF is remembered: in a file whose lines end in CR alone, searching
            // for one afresh for each line would read the rest of the buffer each time.
            if (m_next_lf == kNone || m_next_lf < m_scan) {
                const std::size_t from = std::max(m_scan, m_no_lf_before);
                const void* lf = std::memchr(m_buffer.get() + from, '\n', usable - from);
                m_next_lf =
                    lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - m_buffer.get())
                       : kNone;
                if (!lf) m_no_lf_before = usable;
            }
            const std::size_t lf_at = m_next_lf == kNone ? usable : m_next_lf;
            const void* cr = std::memchr(m_buffer.get() + m_scan, '\r', lf_at - m_scan);
            return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - m_buffer.get())
                      : lf_at;
        }
        for (std::size_t at = m_scan; at < usable; at += 2) {
            const unsigned unit = unit_at(at);
            if (unit == '\n' || unit == '\r') return at;
        }
        return usable;
    }

    // The last character boundary at or before `limit`, after m_pos.
    std::size_t character_boundary(std::size_t limit) const {
        std::size_t at = limit;
        switch (m_encoding) {
            case TextEncoding::utf8:
                while (at > m_pos && text::is_utf8_continuation(m_buffer[at])) {
                    --at;
                }
                break;
            case TextEncoding::utf16le:
            case TextEncoding::utf16be:
                if (const unsigned unit = unit_at(at); unit >= 0xDC00 && unit <= 0xDFFF) at -= 2;
                break;
            case TextEncoding::gb18030: {
                // From the line's start, a known boundary: one byte below 0x80, four when
                // a digit follows the lead byte, two otherwise.
                std::size_t walk = m_pos;
                while (walk < limit) {
                    std::size_t step = 1;
                    if (static_cast<unsigned char>(m_buffer[walk]) >= 0x80) {
                        const auto second = static_cast<unsigned char>(m_buffer[walk + 1]);
                        step = second >= 0x30 && second <= 0x39 ? 4 : 2;
                    }
                    if (walk + step > limit) break;
                    walk += step;
                }
                at = walk;
                break;
            }
        }
        return at > m_pos ? at : limit;
    }

    Line line(std::size_t begin, std::size_t end, std::size_t next, bool cut) const {
        Line made;
        made.begin = m_base + begin;
        made.next = m_base + next;
        made.cut = cut;
        made.is_short = !cut && end - begin <= m_bounds.name_bytes;
        if (made.is_short) made.raw = span(begin, end);
        return made;
    }

    // Keeps the line going on, reads the next bytes after it.
    End refill() {
        // The lines before m_pos are whole, so no character is cut here.
        if (m_validator && !m_validator->valid(span(0, m_pos))) return End::not_valid;
        const std::size_t kept = m_size - m_pos;
        std::memmove(m_buffer.get(), m_buffer.get() + m_pos, kept);
        m_base += m_pos;
        m_scan -= m_pos;
        if (m_next_lf != kNone) m_next_lf -= m_pos;
        m_no_lf_before = m_no_lf_before > m_pos ? m_no_lf_before - m_pos : 0;
        m_size = kept;
        m_pos = 0;
        const base::Expected<std::size_t, int> got =
            m_read(m_base + m_size, m_buffer.get() + m_size, m_capacity - m_size);
        if (!got) {
            m_read_error = got.error();
            return End::read_error;
        }
        if (*got == 0) {
            m_eof = true;
            return End::done;
        }
        if (m_unit == 1 && std::memchr(m_buffer.get() + m_size, '\0', *got) != nullptr) {
            return End::zero_byte;
        }
        m_size += *got;
        return End::done;
    }

    const ReadAt& m_read;
    const TxtBounds& m_bounds;
    TextEncoding m_encoding;
    std::size_t m_unit;
    std::uint64_t m_base;  // the file offset of m_buffer[0]
    TextDecoder* m_validator;
    std::size_t m_line_bytes;
    std::size_t m_capacity;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_size = 0;  // bytes in the buffer
    std::size_t m_pos = 0;   // where the line going on begins
    std::size_t m_scan = 0;  // where the search for its end goes on
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t m_next_lf = kNone;   // an LF at or after m_scan, when one is known
    std::size_t m_no_lf_before = 0;  // else no LF from m_scan to here
    bool m_eof = false;
    std::uint64_t m_end = 0;
    int m_read_error = 0;
};

struct Attempt {
    TextEncoding encoding;
    std::uint64_t start;
    bool strict;  // text that is not valid rules the encoding out
};

// The encoding's chapters, or why not; nullopt when strict and the text is not valid in
// the encoding.
std::optional<base::Expected<TxtSplit, OpenError>> split_as(const ReadAt& read,
                                                            const TxtBounds& bounds,
                                                            const Attempt& attempt) {
    base::Expected<TextDecoder, int> decoder = TextDecoder::open(attempt.encoding);
    if (!decoder) {
        return base::unexpected(OpenError{OpenError::Kind::read_failed,
                                          {},
                                          std::string("no converter for ") +
                                              encoding_name(attempt.encoding) + ": " +
                                              std::strerror(decoder.error())});
    }
    const EncodingFacts& facts = EncodingFacts::of(attempt.encoding);
    ChapterSplitter splitter(*decoder, facts, bounds, attempt.start);
    LineReader reader(read, attempt.encoding, bounds, attempt.start,
                      attempt.strict ? &*decoder : nullptr);
    switch (reader.run([&](const Line& line) { return splitter.add(line); })) {
        case LineReader::End::done: {
            base::Expected<TxtIndex, OpenError> index = splitter.finish(reader.end());
            if (!index) return base::unexpected(std::move(index.error()));
            return TxtSplit{std::move(*index), std::move(*decoder)};
        }
        case LineReader::End::not_valid:
            return std::nullopt;
        case LineReader::End::zero_byte:
            return base::unexpected(OpenError{
                OpenError::Kind::not_a_book, {}, "it holds zero bytes, so it is no text"});
        case LineReader::End::read_error:
            return base::unexpected(
                OpenError{OpenError::Kind::read_failed, {}, std::strerror(reader.read_error())});
        case LineReader::End::stopped:
            break;
    }
    return too_many_chapters(bounds);
}

}  // namespace

base::Expected<TxtSplit, OpenError> split_txt(const ReadAt& read, const TxtBounds& bounds) {
    unsigned char head[3] = {};
    std::size_t have = 0;
    while (have < sizeof head) {
        const base::Expected<std::size_t, int> got =
            read(have, reinterpret_cast<char*>(head) + have, sizeof head - have);
        if (!got) {
            return base::unexpected(
                OpenError{OpenError::Kind::read_failed, {}, std::strerror(got.error())});
        }
        if (*got == 0) break;
        have += *got;
    }
    if (have == 0)
        return base::unexpected(OpenError{OpenError::Kind::not_a_book, {}, "it is empty"});

    std::vector<Attempt> attempts;
    if (have >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        attempts = {{TextEncoding::utf8, 3, false}};
    } else if (have >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        attempts = {{TextEncoding::utf16le, 2, false}};
    } else if (have >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        attempts = {{TextEncoding::utf16be, 2, false}};
    } else {
        attempts = {{TextEncoding::utf8, 0, true}, {TextEncoding::gb18030, 0, true}};
    }
    for (const Attempt& attempt : attempts) {
        if (std::optional<base::Expected<TxtSplit, OpenError>> split =
                split_as(read, bounds, attempt)) {
            return std::move(*split);
        }
    }
    return base::unexpected(OpenError{OpenError::Kind::unknown_encoding,
                                      {},
                                      "neither UTF-8 nor GB18030, and no byte-order mark"});
}

std::string txt_chapter_text(std::string_view raw, TextDecoder& decoder) {
    const std::string decoded = decoder.decode(raw);
    std::string text;
    text.reserve(decoded.size() + decoded.size() / 32 + 2);
    // Line by line with a plain loop: find_first_of calls memchr once per byte.
    const auto is_break = [](char c) { return c == '\r' || c == '\n'; };
    std::size_t from = 0;
    while (from < decoded.size()) {
        std::size_t brk = from;
        while (brk < decoded.size() && !is_break(decoded[brk])) ++brk;
        if (brk == decoded.size()) {
            text.append(decoded, from);
            break;
        }
        text.append(decoded, from, brk - from).append("\r\n");
        from = brk + (decoded.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (!text.empty() && !text.ends_with("\r\n")) text += "\r\n";
    return text;
}

}  // namespace vardelle::book
