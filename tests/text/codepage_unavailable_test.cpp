// The conversions when glibc cannot open a code page 936 converter. The conversion
// tables are built once per process, so each case runs in a child process of its own
// (a death test in the "threadsafe" style starts the test program afresh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "text/codepage.h"
#include "text/codepage_seam.h"

namespace vardelle::text {
namespace {

// 你 in GBK and in UTF-8.
constexpr std::string_view kYouGbk = "\xC4\xE3";
constexpr std::string_view kYouUtf8 = "\xE4\xBD\xA0";
constexpr std::u16string_view kYouUtf16 = u"\u4F60";

// The converter the opener refuses, as iconv_open's two names; nullptr refuses none.
const char* refused_to = nullptr;
const char* refused_from = nullptr;

iconv_t open_unless_refused(const char* to_code, const char* from_code) {
    if (refused_to != nullptr && std::strcmp(to_code, refused_to) == 0 &&
        std::strcmp(from_code, refused_from) == 0) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return iconv_open(to_code, from_code);
}

template <typename Text>
void check(const char* what, const Text& got, const Text& expected, bool& all_right) {
    if (got == expected) return;
    all_right = false;
    std::cerr << what << " gave something else\n";
}

// Runs every conversion over ASCII and over one Chinese character, tells on standard
// error what came out wrong, and ends the process: 0 when everything was as expected.
[[noreturn]] void convert_and_exit(bool chinese_converted) {
    replace_converter_opener(&open_unless_refused);
    const std::string ascii = "plain <b>ASCII</b> 123";
    const std::u16string ascii16 = u"plain <b>ASCII</b> 123";
    bool all_right = true;
    check("cp936_to_utf8 of ASCII", cp936_to_utf8(ascii), ascii, all_right);
    check("utf8_to_cp936 of ASCII", utf8_to_cp936(ascii), ascii, all_right);
    check("cp936_to_utf16 of ASCII", cp936_to_utf16(ascii), ascii16, all_right);
    check("utf16_to_cp936 of ASCII", utf16_to_cp936(ascii16), ascii, all_right);

    const std::string gbk = "a" + std::string(kYouGbk) + "b";
    const std::string utf8 = "a" + std::string(kYouUtf8) + "b";
    const std::u16string utf16 = u"a" + std::u16string(kYouUtf16) + u"b";
    check("cp936_to_utf8 of Chinese", cp936_to_utf8(gbk), chinese_converted ? utf8 : "a?b",
          all_right);
    check("utf8_to_cp936 of Chinese", utf8_to_cp936(utf8), chinese_converted ? gbk : "a?b",
          all_right);
    check("cp936_to_utf16 of Chinese", cp936_to_utf16(gbk),
          chinese_converted ? utf16 : std::u16string(u"a?b"), all_right);
    check("utf16_to_cp936 of Chinese", utf16_to_cp936(utf16), chinese_converted ? gbk : "a?b",
          all_right);
    std::exit(all_right ? 0 : 1);
}

// How many times `text` occurs in what the child wrote to standard error.
auto occurrences_of(std::string text) {
    return [text = std::move(text)](const std::string& output) {
        int count = 0;
        for (auto at = output.find(text); at != std::string::npos;
             at = output.find(text, at + text.size())) {
            ++count;
        }
        return count;
    };
}

struct UnavailableCase {
    const char* name;
    const char* to_code;  // the converter that cannot be opened; nullptr: none
    const char* from_code;
};

void PrintTo(const UnavailableCase& c, std::ostream* os) { *os << c.name; }

class ConverterOpenFailure : public testing::TestWithParam<UnavailableCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ConverterOpenFailure, IsReportedOnceAndAsciiStillConverts) {
    const UnavailableCase& c = GetParam();
    refused_to = c.to_code;
    refused_from = c.from_code;
    const bool converter_refused = c.to_code != nullptr;
    EXPECT_EXIT(convert_and_exit(!converter_refused), testing::ExitedWithCode(0),
                testing::ResultOf(occurrences_of("code page 936 conversion unavailable"),
                                  converter_refused ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConverterOpenFailure,
                         testing::Values(UnavailableCase{"NoneRefused", nullptr, nullptr},
                                         UnavailableCase{"DecoderRefused", "UTF-16LE", "CP936"},
                                         UnavailableCase{"EncoderRefused", "CP936", "UTF-16LE"}),
                         [](const testing::TestParamInfo<UnavailableCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace vardelle::text
