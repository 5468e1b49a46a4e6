#include "text/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vardelle::text {
namespace {

// Code page 936 as glibc's iconv defines it, read out once into two tables so that each
// conversion is a table walk. iconv stops at every character it refuses, and a page with
// many of them would cost a call per character; the tables also let the regex object
// convert thousands of short match texts without per-call set-up.
class Cp936Tables {
public:
    static const Cp936Tables& get() {
        static const Cp936Tables tables;
        return tables;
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
        iconv_t to_unicode = iconv_open("UTF-16LE", "CP936");
        if (to_unicode == reinterpret_cast<iconv_t>(-1)) return;
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            const char input[1] = {static_cast<char>(byte)};
            m_single[byte - 0x80] = decode_with(to_unicode, input, 1);
        }
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char input[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                m_decode[(lead - 0x81) * kTrailCount + (trail - 0x40)] =
                    trail == 0x7F ? 0 : decode_with(to_unicode, input, 2);
            }
        }
        iconv_close(to_unicode);

        // The encoding side is read separately: several code points may share one GBK
        // code, and only iconv knows which of them it accepts.
        iconv_t from_unicode = iconv_open("CP936", "UTF-16LE");
        if (from_unicode == reinterpret_cast<iconv_t>(-1)) return;
        for (char32_t code_point = 0x80; code_point < 0x10000; ++code_point) {
            if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
            char input[2] = {static_cast<char>(code_point & 0xFF),
                             static_cast<char>(code_point >> 8)};
            char output[4];
            char* in = input;
            std::size_t in_left = 2;
            char* out = output;
            std::size_t out_left = sizeof output;
            iconv(from_unicode, nullptr, nullptr, nullptr, nullptr);
            if (iconv(from_unicode, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1))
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
        for (char32_t ascii = 0; ascii < 0x80; ++ascii)
            m_encode[ascii] = static_cast<std::uint16_t>(ascii);
        iconv_close(from_unicode);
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

enum class AsciiBytes { decode, stop };

// Walks GBK text one character at a time, calling `emit(code_point)` for each one, until
// `limit` bytes are used or, with AsciiBytes::stop, an ASCII byte starts the next
// character; returns the bytes used. Every piece that code page 936 refuses is one '?': a
// lead byte with a proper trail byte is one character even when unassigned, a lead byte
// without one is refused alone and the next byte is read afresh.
template <typename Emit>
std::size_t decode_gbk(std::string_view gbk, std::size_t limit, AsciiBytes ascii, Emit&& emit) {
    const Cp936Tables& tables = Cp936Tables::get();
    const auto* begin = reinterpret_cast<const unsigned char*>(gbk.data());
    const auto* p = begin;
    const auto* end = p + gbk.size();
    while (p < end && static_cast<std::size_t>(p - begin) < limit) {
        const unsigned char byte = *p;
        if (byte < 0x80) {
            if (ascii == AsciiBytes::stop) break;
            emit(byte);
            ++p;
        } else if (is_lead(byte) && p + 1 < end && is_trail(p[1])) {
            const char16_t code_point = tables.decode_pair(byte, p[1]);
            emit(code_point != 0 ? char32_t{code_point} : U'?');
            p += 2;
        } else {
            const char16_t code_point = tables.decode_single(byte);
            emit(code_point != 0 ? char32_t{code_point} : U'?');
            ++p;
        }
    }
    return static_cast<std::size_t>(p - begin);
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

std::size_t ascii_run_length(const char* text, std::size_t size) {
    std::size_t i = 0;
    // Eight bytes at a time while none of them has its top bit set.
    while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < size && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

std::string_view up_to_zero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::string cp936_to_utf8(std::string_view gbk) {
    gbk = up_to_zero(gbk);
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2 + 16);
    // Double-byte stretches are decoded through a small buffer, so the output is written
    // once and never cleared beforehand.
    constexpr std::size_t kChunk = 1024;
    char buffer[kChunk * 3 + 8];
    std::size_t done = 0;
    while (done < gbk.size()) {
        // Markup is mostly ASCII, which is the same in both encodings.
        const std::size_t ascii = ascii_run_length(gbk.data() + done, gbk.size() - done);
        out.append(gbk.data() + done, ascii);
        done += ascii;
        char* cursor = buffer;
        done +=
            decode_gbk(gbk.substr(done), kChunk, AsciiBytes::stop,
                       [&cursor](char32_t code_point) { cursor += put_utf8(cursor, code_point); });
        out.append(buffer, static_cast<std::size_t>(cursor - buffer));
    }
    return out;
}

std::string utf8_to_cp936(std::string_view utf8) {
    const Cp936Tables& tables = Cp936Tables::get();
    utf8 = up_to_zero(utf8);
    // Every piece of input shrinks or keeps its size.
    std::string out(utf8.size(), '\0');
    char* cursor = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t ascii = ascii_run_length(utf8.data() + i, utf8.size() - i);
        std::memcpy(cursor, utf8.data() + i, ascii);
        cursor += ascii;
        i += ascii;
        if (i == utf8.size()) break;
        bool well_formed = false;
        const std::size_t length = utf8_sequence_length(p + i, utf8.size() - i, well_formed);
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
    out.resize(static_cast<std::size_t>(cursor - out.data()));
    return out;
}

std::u16string cp936_to_utf16(std::string_view gbk) {
    std::u16string out;
    out.reserve(up_to_zero(gbk).size());
    decode_gbk(up_to_zero(gbk), gbk.size(), AsciiBytes::decode,
               [&out](char32_t code_point) { out += static_cast<char16_t>(code_point); });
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
