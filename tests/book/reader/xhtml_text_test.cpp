/*
 * Checks two things: how reading_text turns an XHTML or HTML chapter document into the reader's
 * plain text, and how first_heading picks a chapter name from one. Each table row gives a
 * document, a chapter name and the exact text expected. In that text each paragraph is indented by
 * four spaces and ends in CR LF, and markup, blank blocks and a heading that repeats the name are
 * left out. Other tests check that external entities, external DTDs and XInclude bring in no
 * file's contents, and that the byte limit refuses text that runs past it.
 */
#include "book/reader/xhtml_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/book/epub_fixture.h"
#include "tests/book/test_files.h"
#include "text/codepage.h"

namespace vardelle::book {
namespace {

using test_support::xhtml;

// 1 << 20 is 1,048,576 bytes, far more than any case here produces, so the limit never decides a
// result in the tests that pass it.
constexpr std::size_t kNoLimit = 1 << 20;

// ASCII `text` as UTF-16LE after its byte-order mark.
std::string utf16le(std::string_view text) {
    // The two bytes FF FE are the UTF-16 little-endian byte-order mark, which is what the UTF-16
    // cases rely on the reader to detect.
    std::string bytes = "\xFF\xFE";
    // Each character becomes itself followed by a zero byte, low byte first. "ab" gives FF FE 61
    // 00 62 00. This holds only for ASCII input, where a character's code unit is its own byte.
    for (const char c : text) bytes.append({c, '\0'});
    return bytes;
}

// One reading case: `name` labels the trace, `document` holds the raw bytes given to reading_text,
// `chapter_name` is the name whose heading may be dropped, and `expected` is the whole output.
struct ReadingCase {
    const char* name;
    std::string document;
    std::string chapter_name;
    std::string expected;
};

// When chapter_name is empty, only the layout is under test. When a name is given, a heading is
// dropped only if it opens the text and says the whole name, or one whole part of a name split by
// " · ". The first such case expects the heading " 第一章 \n 起 " to match the name "第一章  起" with two
// spaces, so white space does not have to agree exactly.
TEST(XhtmlText, LaysOutParagraphsAsABrowserShowsThem) {
    const ReadingCase cases[] = {
        {"paragraphs", xhtml("<p>甲</p><p>乙</p>"), "", "    甲\r\n    乙\r\n"},
        {"<br> ends a line", xhtml("<p>甲<br/>乙<br></br>丙</p>"), "",
         "    甲\r\n    乙\r\n    丙\r\n"},
        {"blocks inside blocks", xhtml("<div>甲<div>乙</div>丙<blockquote>丁</blockquote></div>"),
         "", "    甲\r\n    乙\r\n    丙\r\n    丁\r\n"},
        {"inline elements join", xhtml("<p>甲<em>乙</em> <span>丙</span><a href='x'>丁</a></p>"),
         "", "    甲乙 丙丁\r\n"},
        {"white space collapses", xhtml("<p>  a \n\t  b\r\n c  </p>"), "", "    a b c\r\n"},
        {"<pre> keeps spaces inside its lines", xhtml("<pre>a  b\r\n  c\n\nd</pre>"), "",
         "    a  b\r\n    c\r\n    d\r\n"},
        {"<pre> in tag soup with lines ended by CR alone", "<pre>a  b\rc\r\nd</pre>\x01", "",
         "    a  b\r\n    c\r\n    d\r\n"},
        {"control characters left out",
         "<p>a\x01"
         "b\x7F"
         "<b>c\x1F"
         "</b></p><pre>\x02"
         "d\te</pre>",
         "", "    abc\r\n    d\te\r\n"},
        {"references decoded", xhtml("<p>&amp;&lt;&gt;&quot;&apos;&#x4E2D;&#25991;</p>"), "",
         "    &<>\"'中文\r\n"},
        {"empty and blank paragraphs left out",
         xhtml("<p></p><p> </p><p>&#160;</p><p>\u3000\u3000</p><div><span> </span></div><p>x</p>"),
         "", "    x\r\n"},
        {"no-break and ideographic spaces trimmed at the ends only",
         xhtml("<p>&#160;\u3000甲&#160;乙\u3000丙\u3000</p>"), "", "    甲\u00A0乙\u3000丙\r\n"},
        {"lists and tables",
         xhtml("<ul><li>一</li><li>二</li></ul><table><tr><td>a</td><td>b</td></tr>"
               "<tr><th>c</th></tr></table>"),
         "", "    一\r\n    二\r\n    a b\r\n    c\r\n"},
        {"head, scripts, styles, images, ruby annotations and SVG left out",
         "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>标题"
         "</title><style>p{}</style></head><body><script>var a = '<p>no</p>';</script>"
         "<p>甲<img src='a.png' alt='图'/>乙<ruby>钟<rp>(</rp><rt>zhong</rt><rp>)</rp></ruby></p>"
         "<svg "
         "xmlns='http://www.w3.org/2000/svg'><text>矢量</text></svg><noscript>无脚本</noscript>"
         "<p>丙<!-- 注释 --><?pi 指令?></p></body></html>",
         "", "    甲乙钟\r\n    丙\r\n"},
        {"CDATA is text", xhtml("<p><![CDATA[a<b & c]]></p>"), "", "    a<b & c\r\n"},
        {"the heading that says the chapter's name is left out",
         xhtml("<h2> 第一章 \n 起 </h2><p>正文</p>"), "第一章  起", "    正文\r\n"},
        {"a heading that says something else stays",
         xhtml("<h1>书名</h1><h2>第一章</h2><p>正文</p>"), "第一章",
         "    书名\r\n    第一章\r\n    正文\r\n"},
        {"the name's heading stays when it is not first", xhtml("<p>引子</p><h2>第一章</h2>"),
         "第一章", "    引子\r\n    第一章\r\n"},
        {"the volume's and the chapter's headings that open the text are left out",
         xhtml("<h1>上卷</h1><h2>第1节</h2><p>正文</p><h2>上卷</h2>"), "上卷 · 第1节",
         "    正文\r\n    上卷\r\n"},
        {"a heading says only whole parts of the name", xhtml("<h1>上</h1><p>正文</p>"),
         "上卷 · 第1节", "    上\r\n    正文\r\n"},
        {"a paragraph that says the name stays", xhtml("<p>第一章</p><p>正文</p>"), "第一章",
         "    第一章\r\n    正文\r\n"},
        {"tag soup, read by the HTML parser", "<html><body><p>a&nbsp;b<p>c & d<br>e<div>f</body>",
         "", "    a\u00A0b\r\n    c & d\r\n    e\r\n    f\r\n"},
        {"HTML named entities in an XHTML 1.1 document, its DTD never loaded",
         "<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
         "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html "
         "xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<body><p>a&mdash;b&hellip;&eacute;&nbsp;</p></body></html>",
         "", "    a—b…é\r\n"},
        {"an entity the document declares",
         "<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY me \"我\"><!ENTITY tag \"<b>x</b>\">]>"
         "<html><body><p>&me;和&tag;</p></body></html>",
         "", "    我和\r\n"},
        {"a document in GBK that says so",
         "<?xml version=\"1.0\" encoding=\"GBK\"?><html><body><p>" + text::utf8_to_cp936("中文") +
             "</p></body></html>",
         "", "    中文\r\n"},
        {"tag soup in GBK that says so",
         "<html><head><meta charset=\"gbk\"></head><body><p>" + text::utf8_to_cp936("中文") +
             "<p>" + text::utf8_to_cp936("二") + "</body></html>",
         "", "    中文\r\n    二\r\n"},
        {"UTF-16 with a byte-order mark", utf16le("<p>a</p><p>b</p>"), "", "    a\r\n    b\r\n"},
        {"tag soup in UTF-16 with a byte-order mark", utf16le("<p>a&nbsp;b<p>c"), "",
         "    a\u00A0b\r\n    c\r\n"},
        {"a byte that is no UTF-8 after a stray & in tag soup", "<p>a &\x9Cmp; b</p>", "",
         "    a &\uFFFDmp; b\r\n"},
        {"an empty document", "", "", ""},
        {"text without markup", "只是文字", "", "    只是文字\r\n"},
    };
    // Every case must convert without error. On failure the error string is printed, and the
    // output must equal `expected` byte for byte.
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // kNoLimit keeps the length check out of these cases; RefusesTextPastItsLimit covers it
        // separately.
        const auto text = reading_text(c.document, c.chapter_name, kNoLimit);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.expected);
    }
}

// Neither an external entity nor an external DTD is read: a book cannot make the reader
// show a file of the machine (or fetch anything from the network).
TEST(XhtmlText, NeverReadsExternalEntitiesOrDtds) {
    // The secret file stands for any file on the machine. The DTD declares an external entity that
    // names it by relative path, so reading the DTD would be enough to pull the text in.
    const test_support::TempFolder folder;
    test_support::write_file(folder / "secret.txt", "SECRET");
    test_support::write_file(folder / "entities.dtd", "<!ENTITY leak SYSTEM \"secret.txt\">");
    const std::string secret_url = "file://" + (folder / "secret.txt").string();
    const std::string dtd_url = "file://" + (folder / "entities.dtd").string();
    struct Case {
        std::string document;
        std::string paragraph;  // the line the paragraph gives
    };
    // The four documents reach the file in four ways: an external entity in the internal subset,
    // an external DTD, a parameter entity that loads the DTD, and an XInclude of the file as text.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY leak SYSTEM \"" + secret_url +
             "\">]><html><body><p>a&leak;b</p></body></html>",
         "    ab\r\n"},
        {"<?xml version=\"1.0\"?><!DOCTYPE html SYSTEM \"" + dtd_url +
             "\"><html><body><p>a&leak;b</p></body></html>",
         "    ab\r\n"},
        // Not well-formed once the parameter entity is not read: tag soup, where the
        // reference stays as it was written.
        {"<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY % dtd SYSTEM \"" + dtd_url +
             "\"> %dtd;]><html><body><p>a&leak;b</p></body></html>",
         "    a&leak;b\r\n"},
        {"<?xml version=\"1.0\"?><html xmlns:xi=\"http://www.w3.org/2001/XInclude\"><body><p>a"
         "<xi:include href=\"" +
             secret_url + "\" parse=\"text\"/>b</p></body></html>",
         "    ab\r\n"},
    };
    // Both checks are needed. Finding the paragraph's line shows the document was actually read,
    // so the absence of SECRET is meaningful rather than the result of an empty output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const auto text = reading_text(c.document, "", kNoLimit);
        ASSERT_TRUE(text) << text.error();
        // For the parameter-entity case the expected line keeps "&leak;" as written, because that
        // document falls back to tag-soup parsing.
        EXPECT_NE(text->find(c.paragraph), std::string::npos) << *text;
        EXPECT_EQ(text->find("SECRET"), std::string::npos) << *text;
    }
}

// Each paragraph of 60 'x' becomes four spaces, 60 bytes and CR LF, which is 66 bytes. Twenty of
// them come to 1,320 bytes, so a limit of 20 * 66 just fits.
TEST(XhtmlText, RefusesTextPastItsLimit) {
    const std::string paragraph = "<p>" + std::string(60, 'x') + "</p>";
    std::string body;
    for (int i = 0; i < 20; ++i) body += paragraph;
    // The limit counts the output bytes: exactly 1,320 is accepted.
    EXPECT_TRUE(reading_text(xhtml(body), "", 20 * 66));
    // One byte less, 1,319, is refused, and the error text contains "longer than".
    const auto refused = reading_text(xhtml(body), "", 20 * 66 - 1);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("longer than"), std::string::npos) << refused.error();
    // One paragraph alone past the limit.
    EXPECT_FALSE(reading_text(xhtml("<p>" + std::string(5000, 'y') + "</p>"), "", 1000));
}

// first_heading returns the first heading with text, with white space collapsed and trimmed, cut
// to at most max_bytes. It returns "" when there is none.
TEST(XhtmlText, FindsTheFirstHeadingThatSaysSomething) {
    struct Case {
        const char* name;
        std::string document;
        std::size_t max_bytes;
        std::string expected;
    };
    // In "cut at a character", 7 bytes fit two 3-byte UTF-8 characters (6 bytes). A third would
    // need 9, so the result is "一二" and no character is split.
    const Case cases[] = {
        {"the first heading", xhtml("<p>甲</p><h3> 第三章 \n 潮 </h3><h1>后来</h1>"), 100,
         "第三章 潮"},
        {"an empty heading skipped", xhtml("<h1><img src='a.png'/></h1><h2>第二</h2>"), 100,
         "第二"},
        {"a heading in the head is none",
         "<html><head><title>题</title></head><body><h1>真</h1></body></html>", 100, "真"},
        {"no heading", xhtml("<p>甲</p>"), 100, ""},
        {"cut at a character", xhtml("<h1>一二三四</h1>"), 7, "一二"},
        {"in tag soup", "<body><p>x<h2>汤&nbsp;名</h2>", 100, "汤\u00A0名"},
    };
    // max_bytes varies per case, so the cut is tested only where it is small enough to matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_heading(c.document, c.max_bytes), c.expected);
    }
}

}  // namespace
}  // namespace vardelle::book
