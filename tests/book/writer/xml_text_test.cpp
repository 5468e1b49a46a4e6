/*
 * Checks that xml_text escapes the five markup characters, keeps tab, LF, CR and other text, and
 * removes the control characters and the two code points the cases name; and that append_xml_text
 * adds escaped text after what the string already holds.
 */
#include "book/writer/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vardelle::book {
namespace {

struct XmlTextCase {
    const char* name;
    // A std::string, not a C string, so the embedded NUL survives: the C0 case builds it with an
    // explicit length of 7.
    std::string text;
    std::string expected;
};

TEST(XmlText, EscapesMarkupAndDropsWhatXmlForbids) {
    // A text already shaped like an entity reference is escaped again, so escaping twice does not
    // give back the first result.
    const XmlTextCase cases[] = {
        {"plain Chinese", "雾港纪事", "雾港纪事"},
        {"the five markup characters", "&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
        {"a reference-like text is escaped again", "&amp;", "&amp;amp;"},
        {"tab, LF and CR stay", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"other C0 controls go",
         std::string("a\0b\x01\x07\x1F"
                     "c",
                     7),
         "abc"},
        {"DEL and C1 controls go",
         "a\x7F"
         "b\xC2\x80\xC2\x9F"
         "c",
         "abc"},
        {"U+00A0 and above stay", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
        {"U+FFFE and U+FFFF go, U+FFFD stays", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD",
         "\xEF\xBF\xBD"},
        {"euro sign from code page 936's 0x80", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"empty", "", ""},
    };
    for (const XmlTextCase& c : cases) {
        // All cases share one EXPECT_EQ, so the trace names the case that failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xml_text(c.text), c.expected);
    }
}

TEST(XmlText, AppendsToWhatIsThere) {
    std::string into = "<p>";
    // The "<p>" already there is left unescaped; only the appended text is escaped.
    append_xml_text(into, "甲&乙");
    EXPECT_EQ(into, "<p>甲&amp;乙");
}

}  // namespace
}  // namespace vardelle::book
