// libFuzzer target: any bytes through the code-page conversions, read as GBK, as UTF-8
// and as UTF-16 units. Aborts when a property fails:
//   - no output holds a zero character, and everything stops at the input's first one;
//   - UTF-8 output is well-formed, and the UTF-16 form says the same as the UTF-8 one;
//   - UTF-8 (or UTF-16) to GBK and back gives each character that code page 936 holds
//     as glibc's converter itself round-trips it, and one "?" for every other
//     character and every ill-formed piece;
//   - GBK to UTF-8 is stable: converting its output to GBK and back changes nothing.

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/codepage.h"

namespace {

using vardelle::text::cp936_to_utf16;
using vardelle::text::cp936_to_utf8;
using vardelle::text::utf16_to_cp936;
using vardelle::text::utf8_to_cp936;

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr char32_t kRefused = U'?';

void check(bool property, const char* what) {
    if (!property) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Stands for an ill-formed piece of UTF-8 or UTF-16 among decoded characters.
constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Characters of UTF-8 text; an ill-formed piece is its maximal valid prefix (at least one
// byte), as Unicode recommends.

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> characters;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = p[i];
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            characters.push_back(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        if (lead >= 0xF0 && lead <= 0xF4) length = 4;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        std::size_t taken = 1;
        char32_t code_point = lead & (0x7F >> length);
        while (length != 0 && taken < length && i + taken < size) {
            const unsigned char next = p[i + taken];
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
            code_point = code_point << 6 | (next & 0x3F);
            ++taken;
        }
        characters.push_back(length != 0 && taken == length ? code_point : kIllFormed);
        i += taken;
    }
    return characters;
}

// Characters of UTF-16 units; a lone surrogate is ill-formed.
std::vector<char32_t> decode_utf16(std::u16string_view units) {
    std::vector<char32_t> characters;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            characters.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            characters.push_back(kIllFormed);
        } else {
            characters.push_back(unit);
        }
    }
    return characters;
}

// glibc's own converters, used one character at a time as the reference for what code
// page 936 holds.
class Reference {
public:
    Reference()
        : m_encode(iconv_open("CP936", "UTF-32LE")),
          m_decode(iconv_open("UTF-32LE", "CP936")),
          m_known(0x110000, kUnknown) {
        check(m_encode != invalid() && m_decode != invalid(), "glibc's CP936 converter opens");
    }

    // The character that `c` comes back as after a trip through code page 936.
    char32_t round_trip(char32_t c) {
        if (c == kIllFormed) return kRefused;
        if (m_known[c] == kUnknown) m_known[c] = convert(c);
        return m_known[c];
    }

private:
    static constexpr char32_t kUnknown = 0xFFFFFFFF;
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

    char32_t convert(char32_t c) {
        char in[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                      0};
        char gbk[8];
        std::size_t gbk_size = run(m_encode, in, 4, gbk, sizeof gbk);
        if (gbk_size == 0) return kRefused;
        char out[8];
        if (run(m_decode, gbk, gbk_size, out, sizeof out) != 4) return kRefused;
        return static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
               static_cast<unsigned char>(out[2]) << 16;
    }

    // Bytes written, 0 when the converter refuses the input.
    static std::size_t run(iconv_t handle, char* in, std::size_t in_size, char* out,
                           std::size_t out_size) {
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        std::size_t in_left = in_size, out_left = out_size;
        if (iconv(handle, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) ||
            in_left != 0) {
            return 0;
        }
        return out_size - out_left;
    }

    iconv_t m_encode;
    iconv_t m_decode;
    std::vector<char32_t> m_known;
};

Reference& reference() {
    static Reference instance;
    return instance;
}

template <typename Text>
Text up_to_zero(Text text) {
    return text.substr(0, text.find(typename Text::value_type{0}));
}

bool has_zero(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_well_formed_utf8(std::string_view text) {
    for (const char32_t c : decode_utf8(text))
        if (c == kIllFormed) return false;
    return true;
}

// GBK that came from `characters` must read back as their round trips, one for one.
void check_round_trip(const std::vector<char32_t>& characters, const std::string& gbk) {
    check(!has_zero(gbk), "GBK output holds no zero byte");
    const std::string back = cp936_to_utf8(gbk);
    check(is_well_formed_utf8(back), "GBK read back is well-formed UTF-8");
    const std::vector<char32_t> got = decode_utf8(back);
    check(got.size() == characters.size(), "one character back for each character in");
    for (std::size_t i = 0; i < got.size(); ++i) {
        check(got[i] == reference().round_trip(characters[i]),
              "each character comes back as code page 936 holds it");
    }
}

void check_gbk_input(std::string_view bytes) {
    const std::string utf8 = cp936_to_utf8(bytes);
    check(!has_zero(utf8), "UTF-8 output holds no zero byte");
    check(is_well_formed_utf8(utf8), "UTF-8 output is well-formed");
    check(utf8 == cp936_to_utf8(up_to_zero(bytes)), "GBK input ends at its first zero byte");

    const std::string gbk = utf8_to_cp936(utf8);
    check(cp936_to_utf8(gbk) == utf8, "GBK to UTF-8 to GBK to UTF-8 is stable");

    const std::u16string utf16 = cp936_to_utf16(bytes);
    const std::vector<char32_t> from_utf8 = decode_utf8(utf8);
    check(decode_utf16(utf16) == from_utf8, "UTF-16 and UTF-8 forms hold the same characters");
    check(utf16.find(u'\0') == std::u16string::npos, "UTF-16 output holds no zero unit");
    check(utf16_to_cp936(utf16) == gbk, "both forms give the same GBK");
}

void check_utf8_input(std::string_view bytes) {
    const std::string_view text = up_to_zero(bytes);
    const std::string gbk = utf8_to_cp936(bytes);
    check(gbk == utf8_to_cp936(text), "UTF-8 input ends at its first zero byte");
    // The buffer-reusing form, with a stale content longer than the result.
    std::string reused(bytes.size() + 7, 'x');
    utf8_to_cp936(bytes, reused);
    check(reused == gbk, "the buffer-reusing conversion agrees");
    check_round_trip(decode_utf8(text), gbk);
}

void check_utf16_input(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    const std::string gbk = utf16_to_cp936(units);
    check_round_trip(decode_utf16(up_to_zero(std::u16string_view(units))), gbk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_gbk_input(bytes);
    check_utf8_input(bytes);
    check_utf16_input(bytes);
    return 0;
}
