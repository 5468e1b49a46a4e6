#include "text/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "text/codepage_seam.h"
#include "text/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vardelle::text {
namespace {

std::atomic<ConverterOpener> converter_opener{&iconv_open};

// Owner of one iconv converter; remembers why it could not be opened.
class IconvHandle {
public:
    IconvHandle(const char* to_code, const char* from_code)
        : m_handle(converter_opener.load()(to_code, from_code)),
          m_open_error(m_handle == invalid() ? errno : 0) {}
    ~IconvHandle() {
        if (m_handle != invalid()) iconv_close(m_handle);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    explicit operator bool() const { return m_handle != invalid(); }
    iconv_t get() const { return m_handle; }
    int open_error() const { return m_open_error; }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

    iconv_t m_handle;
    int m_open_error;
};

// Code page 936 as glibc's iconv defines it, read out once into two tables so that each
// conversion is a table walk. iconv stops at every character it refuses, and a page with
// many of them would cost a call per character; the tables also let the regex object
// convert thousands of short match texts without per-call set-up.
class Cp936Tables {
public:
    static const Cp936Tables& get() {
        // Never destroyed: a thread still converting while the process exits (a test
        // server answering its last request) must not find the tables gone.
        static const Cp936Tables* const tables = new Cp936Tables;
        return *tables;
    }

    // Code point of the double-byte code lead/trail, 0 when code page 936 leaves it
    // unassigned. Only valid lead (0x81-0xFE) and trail (0x40-0xFE but 0x7F) bytes.
    char16_t decode_pair(unsigned char lead, unsigned char trail) const {
        return m_decode[(lead - 0x81) * kTrailCount + (trail - 0x40)];
    }
    char16_t decode_single(unsigned char byte) const { return m_single[byte - 0x80]; }
    // The GBK code of a code point: 0 when it has none; below 0x100 a single byte.
    std::uint16_t encode(char32_t code_point) const {
        return code_point < 0x10000 ? m_encode[code_point] : 0;
    }

private:
    static constexpr int kLeadCount = 0xFE - 0x81 + 1;
    static constexpr int kTrailCount = 0xFE - 0x40 + 1;

    Cp936Tables() : m_decode(kLeadCount * kTrailCount, 0), m_encode(0x10000, 0) {
        // ASCII is the same in both encodings, whatever iconv can do.
        for (char32_t ascii = 0; ascii < 0x80; ++ascii)
            m_encode[ascii] = static_cast<std::uint16_t>(ascii);

        // Both converters or neither: tables read halfway would turn text into "?"
        // without a word. Without them every character beyond ASCII becomes one "?",
        // and the program says so once.
        const IconvHandle to_unicode("UTF-16LE", "CP936");
        const IconvHandle from_unicode("CP936", "UTF-16LE");
        if (!to_unicode || !from_unicode) {
            const int error = !to_unicode ? to_unicode.open_error() : from_unicode.open_error();
            std::fprintf(stderr,
                         "vardelle: code page 936 conversion unavailable (iconv_open: %s); "
                         "characters beyond ASCII become \"?\"\n",
                         std::strerror(error));
            return;
        }

        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            const char input[1] = {static_cast<char>(byte)};
            m_single[byte - 0x80] = decode_with(to_unicode.get(), input, 1);
        }
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char input[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                m_decode[(lead - 0x81) * kTrailCount + (trail - 0x40)] =
                    trail == 0x7F ? 0 : decode_with(to_unicode.get(), input, 2);
            }
        }

        // The encoding side is read separately: several code points may share one GBK
        // code, and only iconv knows which of them it accepts.
        for (char32_t code_point = 0x80; code_point < 0x10000; ++code_point) {
            if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
            char input[2] = {static_cast<char>(code_point & 0xFF),
                             static_cast<char>(code_point >> 8)};
            char output[4];
            char* in = input;
            std::size_t in_left = 2;
            char* out = output;
            std::size_t out_left = sizeof output;
            iconv(from_unicode.get(), nullptr, nullptr, nullptr, nullptr);
            if (iconv(from_unicode.get(), &in, &in_left, &out, &out_left) ==
                static_cast<std::size_t>(-1))
                continue;
            const auto first = static_cast<unsigned char>(output[0]);
            const std::size_t written = sizeof output - out_left;
            if (written == 1) {
                m_encode[code_point] = first;
            } else if (written == 2) {
                m_encode[code_point] =
                    static_cast<std::uint16_t>(first << 8 | static_cast<unsigned char>(output[1]));
            }
        }
    }

    // One character's code point, or 0 when iconv refuses the bytes or yields a
    // character outside the basic plane (code page 936 has none there).
    static char16_t decode_with(iconv_t handle, const char* bytes, std::size_t length) {
        char* in = const_cast<char*>(bytes);
        std::size_t in_left = length;
        char output[8];
        char* out = output;
        std::size_t out_left = sizeof output;
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        if (iconv(handle, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) ||
            in_left != 0 || sizeof output - out_left != 2) {
            return 0;
        }
        return static_cast<char16_t>(static_cast<unsigned char>(output[0]) |
                                     static_cast<unsigned char>(output[1]) << 8);
    }

    std::vector<char16_t> m_decode;
    std::vector<std::uint16_t> m_encode;
    std::array<char16_t, 0x80> m_single{};
};

bool is_lead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool is_trail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

// Decodes the character that starts with the non-ASCII byte at `p` and moves `p` past it.
// Every piece that code page 936 refuses is one '?': a lead byte with a proper trail byte
// is one character even when unassigned, a lead byte without one is refused alone and
// the next byte is read afresh.
char32_t decode_gbk_char(const Cp936Tables& tables, const unsigned char*& p,
                         const unsigned char* end) {
    const unsigned char byte = *p;
    char16_t code_point;
    if (is_lead(byte) && p + 1 < end && is_trail(p[1])) {
        code_point = tables.decode_pair(byte, p[1]);
        p += 2;
    } else {
        code_point = tables.decode_single(byte);
        p += 1;
    }
    return code_point != 0 ? char32_t{code_point} : U'?';
}

// Length of the well-formed UTF-8 sequence at `p`; when it is ill-formed, the length of
// its maximal valid prefix (at least 1) with `well_formed` false, so that each such piece
// becomes one '?' as Unicode recommends.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available, bool& well_formed) {
    const unsigned char lead = p[0];
    std::size_t length;
    unsigned char min_second = 0x80, max_second = 0xBF;
    well_formed = false;
    if (lead < 0x80) {
        well_formed = true;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) min_second = 0xA0;
        if (lead == 0xED) max_second = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) min_second = 0x90;
        if (lead == 0xF4) max_second = 0x8F;
    } else {
        return 1;
    }
    std::size_t valid = 1;
    while (valid < length && valid < available) {
        const unsigned char min = valid == 1 ? min_second : 0x80;
        const unsigned char max = valid == 1 ? max_second : 0xBF;
        if (p[valid] < min || p[valid] > max) break;
        ++valid;
    }
    well_formed = valid == length;
    return valid;
}

// Writes the GBK code of `code_point` at `out`; returns the byte count (1 or 2).
std::size_t put_gbk(const Cp936Tables& tables, char* out, char32_t code_point) {
    const std::uint16_t code = tables.encode(code_point);
    if (code == 0) {
        *out = '?';
        return 1;
    }
    if (code < 0x100) {
        *out = static_cast<char>(code);
        return 1;
    }
    out[0] = static_cast<char>(code >> 8);
    out[1] = static_cast<char>(code & 0xFF);
    return 2;
}

// Writes the UTF-8 form of a basic-plane code point at `out`; returns the byte count.
std::size_t put_utf8(char* out, char32_t code_point) {
    if (code_point < 0x80) {
        *out = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
}

// Copies the nonzero ASCII bytes at the start of `in` (at most `size`) to `out` and
// returns how many there were; bytes after them, up to `size`, may be overwritten.
// Markup is mostly ASCII, which both encodings share, so long pages spend their time
// here. Stopping at a zero byte as well spares every conversion a separate search for it.
std::size_t copy_ascii_run(const unsigned char* in, std::size_t size, char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);
        const int stops = _mm_movemask_epi8(block) | _mm_movemask_epi8(_mm_cmpeq_epi8(block, zero));
        if (stops != 0) return i + static_cast<std::size_t>(__builtin_ctz(stops));
        i += 16;
    }
#endif
    while (i < size && in[i] < 0x80 && in[i] != 0) {
        out[i] = static_cast<char>(in[i]);
        ++i;
    }
    return i;
}

// How many bytes have their top bit set.
std::size_t high_byte_count(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Byte lanes count up to 255 blocks at a time, then are summed.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= text.size()) {
        __m128i lanes = zero;
        for (int blocks = 0; blocks < 255 && i + 16 <= text.size(); ++blocks, i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(block, zero));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < text.size(); ++i) count += p[i] >> 7;
    return count;
}

// Room that converting `size` bytes may need: a lone 0x80 is the three-byte euro sign.
constexpr std::size_t kMostUtf8PerGbkByte = 3;

std::string_view up_to_zero(std::string_view text) { return text.substr(0, text.find('\0')); }

// The code point of the well-formed three-byte sequence at `p` (Chinese text is made of
// them), or 0 when there is none there.
char32_t three_byte_code_point(const unsigned char* p, std::size_t available) {
    if ((p[0] & 0xF0) != 0xE0 || available < 3 || !is_utf8_continuation(static_cast<char>(p[1])) ||
        !is_utf8_continuation(static_cast<char>(p[2]))) {
        return 0;
    }
    const char32_t code_point = (p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return code_point >= 0x800 && (code_point < 0xD800 || code_point > 0xDFFF) ? code_point : 0;
}

// Most GBK bytes that converting `utf8` (up to its first zero byte) can give. Each
// three-byte sequence gives at most two and every other piece at most its own length, so
// Chinese text is sized exactly, where the input's length would leave a third unused.
// Every byte that can start such a sequence starts a piece of the conversion, so counting
// them where they stand counts each sequence the conversion meets once.
std::size_t most_gbk_bytes(std::string_view utf8) {
    utf8 = up_to_zero(utf8);
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t sequences = 0;
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        if (three_byte_code_point(p + i, utf8.size() - i) != 0) {
            ++sequences;
            i += 2;
        }
    }
    return utf8.size() - sequences;
}

// Converts GBK into `out`, which has `room` bytes; stops early, at a character boundary,
// when the room may not hold the next character. Returns (read, written).
std::pair<std::size_t, std::size_t> gbk_to_utf8_into(std::string_view gbk, char* out,
                                                     std::size_t room) {
    const Cp936Tables& tables = Cp936Tables::get();
    const auto* in = reinterpret_cast<const unsigned char*>(gbk.data());
    const std::size_t size = gbk.size();
    std::size_t read = 0;
    std::size_t written = 0;
    while (read < size) {
        const std::size_t limit = std::min(size - read, room - written);
        const std::size_t ascii = copy_ascii_run(in + read, limit, out + written);
        read += ascii;
        written += ascii;
        if (read < size && in[read] == 0) return {size, written};  // the text ends there
        if (ascii == limit && read < size) break;                  // the room ran out
        while (read < size && in[read] >= 0x80) {
            if (room - written < kMostUtf8PerGbkByte) return {read, written};
            const unsigned char* p = in + read;
            const char32_t code_point = decode_gbk_char(tables, p, in + size);
            read = static_cast<std::size_t>(p - in);
            written += put_utf8(out + written, code_point);
        }
    }
    return {read, written};
}

}  // namespace

void replace_converter_opener(ConverterOpener opener) { converter_opener.store(opener); }

std::string cp936_to_utf8(std::string_view gbk) {
    // Room for ASCII and two-byte characters (three bytes each in UTF-8) first; the rare
    // text that needs more grows the buffer and carries on where it stopped.
    std::string out(gbk.size() + high_byte_count(gbk) / 2 + kMostUtf8PerGbkByte, '\0');
    std::size_t read = 0;
    std::size_t written = 0;
    for (;;) {
        const auto [more_read, more_written] =
            gbk_to_utf8_into(gbk.substr(read), out.data() + written, out.size() - written);
        read += more_read;
        written += more_written;
        if (read == gbk.size()) break;
        out.resize(std::max(out.size() * 2, written + (gbk.size() - read) * kMostUtf8PerGbkByte));
    }
    out.resize(written);
    return out;
}

std::string utf8_to_cp936(std::string_view utf8) {
    std::string out;
    utf8_to_cp936(utf8, out);
    return out;
}

void utf8_to_cp936(std::string_view utf8, std::string& into) {
    const Cp936Tables& tables = Cp936Tables::get();
    into.resize(most_gbk_bytes(utf8));
    char* cursor = into.data();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t i = 0;
    while (i < size) {
        // The copy may write past the run, so it is held to the room left, which is never
        // shorter than the run.
        const std::size_t room = into.size() - static_cast<std::size_t>(cursor - into.data());
        const std::size_t ascii = copy_ascii_run(p + i, std::min(size - i, room), cursor);
        cursor += ascii;
        i += ascii;
        if (i == size || p[i] == 0) break;
        // Chinese text is three-byte sequences; they go straight to the table.
        if (const char32_t code_point = three_byte_code_point(p + i, size - i)) {
            cursor += put_gbk(tables, cursor, code_point);
            i += 3;
            continue;
        }
        bool well_formed = false;
        const std::size_t length = utf8_sequence_length(p + i, size - i, well_formed);
        if (!well_formed) {
            *cursor++ = '?';
            i += length;
            continue;
        }
        char32_t code_point = p[i] & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) code_point = code_point << 6 | (p[i + k] & 0x3F);
        cursor += put_gbk(tables, cursor, code_point);
        i += length;
    }
    into.resize(static_cast<std::size_t>(cursor - into.data()));
}

std::u16string cp936_to_utf16(std::string_view gbk) {
    const Cp936Tables& tables = Cp936Tables::get();
    gbk = up_to_zero(gbk);
    std::u16string out;
    out.reserve(gbk.size());
    const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
    const auto* end = p + gbk.size();
    while (p < end) {
        if (*p < 0x80) {
            out += static_cast<char16_t>(*p++);
        } else {
            out += static_cast<char16_t>(decode_gbk_char(tables, p, end));
        }
    }
    return out;
}

std::string utf16_to_cp936(std::u16string_view utf16) {
    const Cp936Tables& tables = Cp936Tables::get();
    utf16 = utf16.substr(0, utf16.find(u'\0'));
    std::string out(utf16.size() * 2, '\0');
    char* cursor = out.data();
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate pair names a character beyond the basic plane, where GBK has
            // none; a lone surrogate is ill-formed. Either is one '?'.
            const bool pair = unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                              utf16[i + 1] <= 0xDFFF;
            *cursor++ = '?';
            if (pair) ++i;
        } else {
            cursor += put_gbk(tables, cursor, unit);
        }
    }
    out.resize(static_cast<std::size_t>(cursor - out.data()));
    return out;
}

}  // namespace vardelle::text
