#include "book/reader/text_decoder.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "text/utf8.h"

namespace vardelle::book {
namespace {

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

bool failed(std::size_t result) { return result == static_cast<std::size_t>(-1); }

bool converts(iconv_t handle, std::string_view bytes) {
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char scratch[16384];
    while (in_left > 0) {
        char* out = scratch;
        std::size_t out_left = sizeof scratch;
        if (!failed(iconv(handle, &in, &in_left, &out, &out_left))) return true;
        if (errno != E2BIG) return false;  // EILSEQ, or EINVAL: a character cut off
    }
    return true;
}

bool is_gb_lead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool is_gb_trail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }
bool is_gb_digit(unsigned char byte) { return byte >= 0x30 && byte <= 0x39; }

// Whether the converter takes every two-byte GB18030 code (glibc maps them all, some to
// the private use area). Asked once, of all 23,940 at a time.
bool takes_every_two_byte_code(iconv_t handle) {
    static const bool every = [handle] {
        std::string codes;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F) continue;
                codes += static_cast<char>(lead);
                codes += static_cast<char>(trail);
            }
        }
        return converts(handle, codes);
    }();
    return every;
}

// Checks GB18030 text by its byte ranges, which iconv would take a character at a time:
// ASCII and two-byte codes here, four-byte codes (rare in Chinese text, and not all
// assigned) asked of the converter one by one.
bool valid_gb18030(iconv_t handle, std::string_view bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = at + bytes.size();
    while (at < end) {
        if (*at < 0x80) {
            ++at;
        } else if (!is_gb_lead(*at) || end - at < 2) {
            return false;
        } else if (is_gb_trail(at[1])) {
            at += 2;
        } else if (end - at >= 4 && is_gb_digit(at[1]) && is_gb_lead(at[2]) &&
                   is_gb_digit(at[3])) {
            if (!converts(handle, std::string_view(reinterpret_cast<const char*>(at), 4))) {
                return false;
            }
            at += 4;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

const char* encoding_name(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::utf8:
            return "UTF-8";
        case TextEncoding::utf16le:
            return "UTF-16LE";
        case TextEncoding::utf16be:
            return "UTF-16BE";
        case TextEncoding::gb18030:
            return "GB18030";
    }
    return "UTF-8";
}

base::Expected<TextDecoder, int> TextDecoder::open(TextEncoding encoding) {
    const iconv_t handle = iconv_open("UTF-8", encoding_name(encoding));
    if (handle == kNoHandle) return base::unexpected(errno);
    return TextDecoder(encoding, handle);
}

TextDecoder::~TextDecoder() {
    if (m_handle != kNoHandle) iconv_close(m_handle);
}

TextDecoder::TextDecoder(TextDecoder&& other) noexcept
    : m_encoding(other.m_encoding), m_handle(std::exchange(other.m_handle, kNoHandle)) {}

TextDecoder& TextDecoder::operator=(TextDecoder&& other) noexcept {
    if (this != &other) {
        if (m_handle != kNoHandle) iconv_close(m_handle);
        m_encoding = other.m_encoding;
        m_handle = std::exchange(other.m_handle, kNoHandle);
    }
    return *this;
}

bool TextDecoder::valid(std::string_view bytes) {
    if (m_encoding == TextEncoding::utf8) return text::is_utf8(bytes);
    if (m_encoding == TextEncoding::gb18030 && takes_every_two_byte_code(m_handle)) {
        return valid_gb18030(m_handle, bytes);
    }
    return converts(m_handle, bytes);
}

void TextDecoder::decode(std::string_view bytes, std::string& into) {
    if (m_encoding == TextEncoding::utf8) {
        // Nothing to convert: only the bytes that start no character are replaced.
        text::append_utf8_repaired(into, bytes);
        return;
    }
    iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
    // A refused unit is skipped whole, so that UTF-16 stays in step.
    const std::size_t unit =
        m_encoding == TextEncoding::utf16le || m_encoding == TextEncoding::utf16be ? 2 : 1;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t written = into.size();
    // Room for the usual case (no encoding here grows by more than half), more on demand.
    into.resize(written + in_left + in_left / 2 + 16);
    while (in_left > 0) {
        char* out = into.data() + written;
        std::size_t out_left = into.size() - written;
        const std::size_t result = iconv(m_handle, &in, &in_left, &out, &out_left);
        written = static_cast<std::size_t>(out - into.data());
        if (!failed(result)) break;
        if (errno == E2BIG) {
            into.resize(into.size() * 2 + 16);
            continue;
        }
        // EILSEQ: a refused sequence; EINVAL: a character cut off by the end.
        if (into.size() - written < text::kReplacementCharacterUtf8.size())
            into.resize(into.size() * 2 + 16);
        into.replace(written, text::kReplacementCharacterUtf8.size(),
                     text::kReplacementCharacterUtf8);
        written += text::kReplacementCharacterUtf8.size();
        const std::size_t skip = errno == EINVAL ? in_left : std::min(unit, in_left);
        in += skip;
        in_left -= skip;
        iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
    }
    into.resize(written);
}

std::string TextDecoder::decode(std::string_view bytes) {
    std::string text;
    decode(bytes, text);
    return text;
}

std::string TextDecoder::encode(std::string_view utf8, TextEncoding encoding) {
    const iconv_t handle = iconv_open(encoding_name(encoding), "UTF-8");
    if (handle == kNoHandle) return {};
    std::string encoded(utf8.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out = encoded.data();
    std::size_t out_left = encoded.size();
    const bool whole = !failed(iconv(handle, &in, &in_left, &out, &out_left));
    iconv_close(handle);
    if (!whole) return {};
    encoded.resize(encoded.size() - out_left);
    return encoded;
}

}  // namespace vardelle::book
