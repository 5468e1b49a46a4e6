#pragma once
// Text of a book file in one of the encodings a TXT may have, turned into UTF-8 by glibc
// iconv. Text from anywhere may be broken: decoding never stops early, and each sequence
// the encoding refuses becomes U+FFFD.

#include <iconv.h>

#include <string>
#include <string_view>

#include "base/expected.h"

namespace vardelle::book {

enum class TextEncoding { utf8, utf16le, utf16be, gb18030 };

// The encoding's name, as iconv and the logs know it.
const char* encoding_name(TextEncoding encoding);

class TextDecoder {
public:
    // The reason is the errno of iconv_open.
    static base::Expected<TextDecoder, int> open(TextEncoding encoding);
    ~TextDecoder();
    TextDecoder(TextDecoder&& other) noexcept;
    TextDecoder& operator=(TextDecoder&& other) noexcept;
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    TextEncoding encoding() const { return m_encoding; }

    // Whether `bytes` are well-formed text of the encoding, whole characters only.
    bool valid(std::string_view bytes);
    // Appends the UTF-8 of `bytes` to `into`.
    void decode(std::string_view bytes, std::string& into);
    std::string decode(std::string_view bytes);

    // `utf8` in `encoding`: for the few fixed words a file is searched for. Empty when
    // the encoding cannot hold them.
    static std::string encode(std::string_view utf8, TextEncoding encoding);

private:
    TextDecoder(TextEncoding encoding, iconv_t handle) : m_encoding(encoding), m_handle(handle) {}

    TextEncoding m_encoding;
    iconv_t m_handle;
};

}  // namespace vardelle::book
