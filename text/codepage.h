#pragma once
// Conversions between code page 936 (GBK) and Unicode forms, on glibc iconv.
//
// Each character that the target cannot hold and each invalid input sequence becomes
// one "?"; conversion never stops early. Every conversion takes its input up to the
// first zero character and returns text without one.

#include <string>
#include <string_view>

namespace vardelle::text {

std::string cp936_to_utf8(std::string_view gbk);
std::string utf8_to_cp936(std::string_view utf8);
// As utf8_to_cp936, written into `into` (its old content dropped) so that converting many
// short texts reuses one buffer. `utf8` must not lie inside `into`.
void utf8_to_cp936(std::string_view utf8, std::string& into);

// For the windows: GBK to and from UTF-16 (native byte order, as QString holds it).
std::u16string cp936_to_utf16(std::string_view gbk);
std::string utf16_to_cp936(std::u16string_view utf16);

}  // namespace vardelle::text
