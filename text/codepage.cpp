#include "text/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vardelle::text {
namespace {

enum class Encoding { cp936, utf8, utf16 };

const char* iconv_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::cp936: return "CP936";
        case Encoding::utf8: return "UTF-8";
        case Encoding::utf16: return "UTF-16LE";
    }
    return "";
}

// One iconv descriptor; iconv_t keeps shift state, so each thread gets its own.
class IconvHandle {
public:
    IconvHandle(Encoding to, Encoding from)
        : m_handle(iconv_open(iconv_name(to), iconv_name(from))) {
        if (m_handle == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert to ") + iconv_name(to) +
                                     " from " + iconv_name(from));
        }
    }
    ~IconvHandle() { iconv_close(m_handle); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    iconv_t get() const { return m_handle; }

private:
    iconv_t m_handle;
};

template <Encoding To, Encoding From>
iconv_t thread_handle() {
    thread_local IconvHandle handle(To, From);
    return handle.get();
}

// Length of the UTF-8 sequence at `p` when it is well formed, else 0.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available) {
    const unsigned char lead = p[0];
    std::size_t length;
    unsigned char min_second = 0x80, max_second = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) min_second = 0xA0;
        if (lead == 0xED) max_second = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) min_second = 0x90;
        if (lead == 0xF4) max_second = 0x8F;
    } else {
        return 0;
    }
    if (available < length || p[1] < min_second || p[1] > max_second) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

// Bytes of input that one "?" stands for, at a place iconv refused.
std::size_t refused_input_length(Encoding from, const unsigned char* p, std::size_t available) {
    switch (from) {
        case Encoding::cp936: {
            // A lead byte with a proper trail byte is one (unmapped) character; otherwise
            // only the lead is refused and the next byte is read afresh, as Windows does.
            const bool lead = p[0] >= 0x81 && p[0] <= 0xFE;
            const bool trail = available >= 2 && p[1] >= 0x40 && p[1] <= 0xFE && p[1] != 0x7F;
            return lead && trail ? 2 : 1;
        }
        case Encoding::utf8: {
            // A well-formed character that the target lacks is skipped whole; an
            // ill-formed sequence one byte at a time.
            const std::size_t length = utf8_sequence_length(p, available);
            return length == 0 ? 1 : length;
        }
        case Encoding::utf16: {
            if (available >= 4) {
                const unsigned high = p[0] | (p[1] << 8);
                const unsigned low = p[2] | (p[3] << 8);
                if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) return 4;
            }
            return 2;
        }
    }
    return 1;
}

std::size_t code_unit_size(Encoding encoding) { return encoding == Encoding::utf16 ? 2 : 1; }

// Converts `input` (already cut at its first zero character), replacing each refused
// piece with one "?" in the target encoding and carrying on after it.
std::string convert(iconv_t handle, Encoding to, Encoding from, std::string_view input) {
    // Worst growth: one CP936 byte (0x80, the euro sign) becomes three UTF-8 bytes, and a
    // single byte becomes one UTF-16 unit.
    const std::size_t capacity_factor = to == Encoding::utf8 ? 3 : 2;
    std::string output(input.size() * capacity_factor + 8, '\0');
    const std::string_view question_mark =
        to == Encoding::utf16 ? std::string_view("?\0", 2) : std::string_view("?");

    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char* out = output.data();
    std::size_t out_left = output.size();

    auto ensure_room = [&](std::size_t needed) {
        if (out_left >= needed) return;
        const std::size_t used = output.size() - out_left;
        output.resize(output.size() * 2 + needed);
        out = output.data() + used;
        out_left = output.size() - used;
    };

    while (in_left > 0) {
        if (iconv(handle, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            ensure_room(16);
            continue;
        }
        // EILSEQ (refused) or EINVAL (cut off at the end): one "?" for the piece.
        std::size_t skipped =
            errno == EINVAL ? in_left
                            : refused_input_length(from, reinterpret_cast<unsigned char*>(in),
                                                   in_left);
        skipped = std::min(std::max(skipped, code_unit_size(from)), in_left);
        ensure_room(question_mark.size());
        std::memcpy(out, question_mark.data(), question_mark.size());
        out += question_mark.size();
        out_left -= question_mark.size();
        in += skipped;
        in_left -= skipped;
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    output.resize(output.size() - out_left);
    return output;
}

std::string_view up_to_zero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::string cp936_to_utf8(std::string_view gbk) {
    return convert(thread_handle<Encoding::utf8, Encoding::cp936>(), Encoding::utf8,
                   Encoding::cp936, up_to_zero(gbk));
}

std::string utf8_to_cp936(std::string_view utf8) {
    return convert(thread_handle<Encoding::cp936, Encoding::utf8>(), Encoding::cp936,
                   Encoding::utf8, up_to_zero(utf8));
}

std::u16string cp936_to_utf16(std::string_view gbk) {
    const std::string bytes = convert(thread_handle<Encoding::utf16, Encoding::cp936>(),
                                      Encoding::utf16, Encoding::cp936, up_to_zero(gbk));
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return units;
}

std::string utf16_to_cp936(std::u16string_view utf16) {
    utf16 = utf16.substr(0, utf16.find(u'\0'));
    std::string bytes(utf16.size() * 2, '\0');
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        bytes[2 * i] = static_cast<char>(utf16[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
    }
    return convert(thread_handle<Encoding::cp936, Encoding::utf16>(), Encoding::cp936,
                   Encoding::utf16, bytes);
}

}  // namespace vardelle::text
