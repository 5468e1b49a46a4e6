#pragma once
// Test seam of the code-page conversions: the routine that opens glibc's converters,
// so that a test can make it fail. The conversion tables are built once per process, at
// its first conversion; a replacement only counts when installed before that, in a
// process of its own.

#include <iconv.h>

namespace vardelle::text {

using ConverterOpener = iconv_t (*)(const char* to_code, const char* from_code);

// `opener` stands in for iconv_open from now on.
void replace_converter_opener(ConverterOpener opener);

}  // namespace vardelle::text
