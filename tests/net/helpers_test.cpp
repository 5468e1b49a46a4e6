// URL splitting, header blocks, cookies and base64: the text rules the two retrieval
// operations rest on.

#include <gtest/gtest.h>

#include "net/base64.h"
#include "net/header_block.h"
#include "net/url_parts.h"

namespace vardelle::net {
namespace {

// One row of the URL table: host is lower-cased and without port, host_with_port keeps the port
// text as written, port is numeric with the scheme's default, and name becomes the test's suffix,
// so it must be a unique identifier.
struct UrlCase {
    const char* name;
    const char* url;
    const char* host;
    const char* host_with_port;
    int port;
    const char* path;
    bool secure;
};

// An empty fixture; TestWithParam supplies GetParam for the rows below.
class UrlParts : public testing::TestWithParam<UrlCase> {};

// Every row is checked against all five splitters on the same address, so the splitters must agree
// on where host, port and path begin.
TEST_P(UrlParts, SplitsTheAddress) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(url_host(c.url), c.host);
    EXPECT_EQ(url_host(c.url, KeepPort::yes), c.host_with_port);
    EXPECT_EQ(url_port(c.url), c.port);
    EXPECT_EQ(url_path(c.url), c.path);
    EXPECT_EQ(url_is_secure(c.url), c.secure);
}

// The table's rules: only the host is lower-cased while path, query and fragment keep their case
// and stay in the path; no path gives "/"; no scheme means http on port 80; the port is the
// leading digits after the colon ("81x" gives 81, "abc" gives 0) while host_with_port keeps the
// text raw; a colon in the query starts no port; hosts whose letters also occur in the scheme
// marker ("h", "tp") are still found after the marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParts,
    testing::Values(
        UrlCase{"PlainWithPath", "http://www.Example.com/book/1.html", "www.example.com",
                "www.example.com", 80, "/book/1.html", false},
        UrlCase{"CapitalSchemeAndPort", "HTTPS://Example.COM:8443/Path/To?Q=1#Frag", "example.com",
                "example.com:8443", 8443, "/Path/To?Q=1#Frag", true},
        UrlCase{"SecureWithoutPath", "https://example.com", "example.com", "example.com", 443, "/",
                true},
        UrlCase{"NoScheme", "example.com/a/B", "example.com", "example.com", 80, "/a/B", false},
        UrlCase{"NoSchemeNoPath", "example.com", "example.com", "example.com", 80, "/", false},
        UrlCase{"PortWithoutPath", "http://example.com:8080", "example.com", "example.com:8080",
                8080, "/", false},
        UrlCase{"PortWithoutDigits", "http://example.com:abc/x", "example.com", "example.com:abc",
                0, "/x", false},
        UrlCase{"PortWithTrailingText", "http://example.com:81x/", "example.com", "example.com:81x",
                81, "/", false},
        UrlCase{"HostInsideSchemeMarker", "http://h/p", "h", "h", 80, "/p", false},
        UrlCase{"HostTpInsideSchemeMarker", "https://tp:444/Q", "tp", "tp:444", 444, "/Q", true},
        UrlCase{"ColonInQuery", "http://example.com/?q=a:b", "example.com", "example.com", 80,
                "/?q=a:b", false},
        UrlCase{"MixedCaseScheme", "hTTpS://example.com/x", "example.com", "example.com", 443, "/x",
                true},
        // Without a scheme an address is http, whatever its host begins with.
        UrlCase{"NoSchemeHostBeginningWithHttps", "httpsite.com/a", "httpsite.com", "httpsite.com",
                80, "/a", false}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

// Expected answers for the plain and secure scheme; no row sets both, since "https" is not "http".
struct SchemeCase {
    const char* name;
    std::string_view url;
    bool http;
    bool https;
};

class UrlScheme : public testing::TestWithParam<SchemeCase> {};

// Each row is asked with the scheme word in two letter cases, and url_is_secure and
// url_is_http_or_https must agree with url_has_scheme.
TEST_P(UrlScheme, IsComparedInAnyLetterCase) {
    const SchemeCase& c = GetParam();
    EXPECT_EQ(url_has_scheme(c.url, "http"), c.http);
    EXPECT_EQ(url_has_scheme(c.url, "HTTP"), c.http);
    EXPECT_EQ(url_has_scheme(c.url, "https"), c.https);
    EXPECT_EQ(url_has_scheme(c.url, "hTtPs"), c.https);
    EXPECT_EQ(url_is_secure(c.url), c.https);
    EXPECT_EQ(url_is_http_or_https(c.url), c.http || c.https);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlScheme,
    testing::Values(SchemeCase{"Http", "http://a/", true, false},
                    SchemeCase{"HttpInCapitals", "HTTP://a/", true, false},
                    SchemeCase{"HttpInMixedCase", "hTtP://a/", true, false},
                    SchemeCase{"Https", "https://a/", false, true},
                    SchemeCase{"HttpsInMixedCase", "HttpS://a/", false, true},
                    SchemeCase{"MarkerAlone", "http://", true, false},
                    SchemeCase{"LongerScheme", "httpx://a/", false, false},
                    SchemeCase{"OtherScheme", "ftp://a/", false, false},
                    SchemeCase{"OneSlash", "http:/a/", false, false},
                    SchemeCase{"NoSeparator", "https", false, false},
                    SchemeCase{"NoScheme", "example.com/http://", false, false},
                    SchemeCase{"SpaceBefore", " http://a/", false, false},
                    SchemeCase{"GbkBeforeTheMarker", "\xB0\xA1://a/", false, false},
                    SchemeCase{"Empty", "", false, false}),
    [](const testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

// The join writes the scheme and the port even when it is the default (":80"), lower-cases the
// host and keeps the path and query as given.
TEST(UrlForTransfer, JoinsTheSplitPartsWithAnExplicitScheme) {
    EXPECT_EQ(url_for_transfer("Example.com/a/B?x=1"), "http://example.com:80/a/B?x=1");
    EXPECT_EQ(url_for_transfer("HTTPS://Example.COM:8443/Path"), "https://example.com:8443/Path");
}

struct BetweenCase {
    const char* name;
    std::string text;
    std::string left;
    std::string right;
    std::string expected;
};

class TextBetween : public testing::TestWithParam<BetweenCase> {};

// Each row compares the cut text exactly, so an empty expectation also covers the not-found cases.
TEST_P(TextBetween, CutsOutTheText) {
    const BetweenCase& c = GetParam();
    EXPECT_EQ(text_between(c.text, c.left, c.right), c.expected);
}

// The rules: the first left marker, then the first right marker after it, so a right marker before
// the left one is skipped; the same text can serve as both markers; a missing marker on either
// side and an empty gap both give ""; markers match in exact letter case; and the case name holds
// that a marker byte inside a double-byte character is no match.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetween,
    testing::Values(BetweenCase{"Simple", "a[b]c", "[", "]", "b"},
                    BetweenCase{"RightBeforeLeftIsSkipped", "]a[b]c", "[", "]", "b"},
                    BetweenCase{"FirstLeftFirstRight", "[a][b]", "[", "]", "a"},
                    BetweenCase{"Empty", "x[]y", "[", "]", ""},
                    BetweenCase{"SameMarker", "xax", "x", "x", "a"},
                    BetweenCase{"MissingLeft", "abc]", "[", "]", ""},
                    BetweenCase{"MissingRight", "a[bc", "[", "]", ""},
                    BetweenCase{"ExactLetterCase", "A:b;a:c;", "a:", ";", "c"},
                    BetweenCase{"NoMatchInsideDoubleByteCharacter", "\xB0[x]", "[", "]", ""},
                    BetweenCase{"MultiByteMarkers", "\xC4\xE3[v]\xBA\xC3", "\xC4\xE3", "\xBA\xC3",
                                "[v]"}),
    [](const testing::TestParamInfo<BetweenCase>& info) { return std::string(info.param.name); });

struct HeaderLineCase {
    const char* name;
    std::string line;
    std::string expected_name;
    std::string expected_value;
};

class HeaderLine : public testing::TestWithParam<HeaderLineCase> {};

// Name and value lose spaces at both ends but keep tabs; a line without a colon gives two empty
// strings, and a colon first gives an empty name with the value.
TEST_P(HeaderLine, SplitsAtTheFirstColon) {
    const HeaderLineCase& c = GetParam();
    EXPECT_EQ(header_name(c.line), c.expected_name);
    EXPECT_EQ(header_value(c.line), c.expected_value);
}

// A lambda with a body rather than an expression, but the naming is the same as for the other
// tables.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLine,
    testing::Values(HeaderLineCase{"Simple", "Name: value", "Name", "value"},
                    HeaderLineCase{"Spaces", "  Name  :  v a l  ", "Name", "v a l"},
                    HeaderLineCase{"IdeographicSpaces", "X:\xA1\xA1v\xA1\xA1", "X", "v"},
                    HeaderLineCase{"TabsStay", "X:\tv", "X", "\tv"},
                    HeaderLineCase{"ColonInValue", "Host: a:8080", "Host", "a:8080"},
                    HeaderLineCase{"NoColon", "NoColon", "", ""},
                    HeaderLineCase{"NoName", ": v", "", "v"}),
    [](const testing::TestParamInfo<HeaderLineCase>& info) {
        return std::string(info.param.name);
    });

struct DefaultsCase {
    const char* name;
    std::string block;
    UserAgentLine user_agent_line;
    std::string expected;
};

class AppendDefaultHeaders : public testing::TestWithParam<DefaultsCase> {};

TEST_P(AppendDefaultHeaders, AppendsWhatTheBlockLacks) {
    const DefaultsCase& c = GetParam();
    std::string block = c.block;
    append_default_headers(block, "http://u/x", c.user_agent_line);
    EXPECT_EQ(block, c.expected);
}

// The expected agent line is built from default_agent, so the rows follow whatever agent text that
// constant holds.
const std::string agent_line = "User-Agent: " + std::string(default_agent);

// Missing defaults are appended after the block's own lines in the fixed order Accept, Referer,
// Accept-Language, User-Agent (only when asked for), Content-Type, joined by CR LF with none at
// the end; a name counts as present by exact-case text anywhere in the block, so "accept:" does
// not stop Accept while "X-Referer" does stop Referer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendDefaultHeaders,
    testing::Values(
        DefaultsCase{"EmptyWithoutAgent", "", UserAgentLine::omit,
                     "Accept: */*\r\nReferer: http://u/x\r\nAccept-Language: zh-cn\r\n"
                     "Content-Type: application/x-www-form-urlencoded"},
        DefaultsCase{"EmptyWithAgent", "", UserAgentLine::include,
                     "Accept: */*\r\nReferer: http://u/x\r\nAccept-Language: zh-cn\r\n" +
                         agent_line + "\r\nContent-Type: application/x-www-form-urlencoded"},
        DefaultsCase{"LowerCaseAcceptCountsAsMissing", "accept: text/html", UserAgentLine::omit,
                     "accept: text/html\r\nAccept: */*\r\nReferer: http://u/x\r\n"
                     "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"},
        DefaultsCase{"NameInsideAnotherNameCounts", "X-Referer: a", UserAgentLine::omit,
                     "X-Referer: a\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                     "Content-Type: application/x-www-form-urlencoded"},
        DefaultsCase{"OwnAgentKept", "User-Agent: Mine", UserAgentLine::include,
                     "User-Agent: Mine\r\nAccept: */*\r\nReferer: http://u/x\r\n"
                     "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"},
        DefaultsCase{"CompleteBlockUnchanged",
                     "Content-Type: a\r\nAccept-Language: b\r\nReferer: c\r\nAccept: d",
                     UserAgentLine::omit,
                     "Content-Type: a\r\nAccept-Language: b\r\nReferer: c\r\nAccept: d"}),
    [](const testing::TestParamInfo<DefaultsCase>& info) { return std::string(info.param.name); });

// A bare pair gets a "Cookie: " prefix, a text already starting with "Cookie:" goes in as given,
// and an empty text leaves the block untouched, without even a CR LF.
TEST(AppendCookieLine, AddsACookieLineOrTheTextAsGiven) {
    std::string block = "Accept: */*";
    append_cookie_line(block, "a=1");
    EXPECT_EQ(block, "Accept: */*\r\nCookie: a=1");
    block = "Accept: */*";
    append_cookie_line(block, "Cookie: a=1");
    EXPECT_EQ(block, "Accept: */*\r\nCookie: a=1");
    block = "Accept: */*";
    append_cookie_line(block, "");
    EXPECT_EQ(block, "Accept: */*");
}

struct CookieCase {
    const char* name;
    std::string headers;
    std::string expected;
};

class CollectResponseCookies : public testing::TestWithParam<CookieCase> {};

// Normalising first is what lets lower- and upper-case Set-Cookie lines be collected.
TEST_P(CollectResponseCookies, KeepsTheFirstPairOfEachLine) {
    const CookieCase& c = GetParam();
    EXPECT_EQ(collect_response_cookies(normalise_set_cookie(c.headers)), c.expected);
}

// From each Set-Cookie line only the first pair is kept, trimmed and without its attributes,
// joined by "; " in arrival order; a repeated name is kept twice, and a block without such lines
// gives "".
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectResponseCookies,
    testing::Values(CookieCase{"MixedLetterCase",
                               "HTTP/1.1 200 OK\r\nset-cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n"
                               "SET-COOKIE: c=3 ; HttpOnly\r\n\r\n",
                               "a=1; b=2; c=3"},
                    CookieCase{"SameNameTwice", "Set-Cookie: a=1\r\nSet-Cookie: a=2\r\n\r\n",
                               "a=1; a=2"},
                    CookieCase{"NoCookies", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
                    CookieCase{"EmptyBlock", "", ""},
                    CookieCase{"SpacesTrimmed", "Set-Cookie:   k=v   \r\n", "k=v"}),
    [](const testing::TestParamInfo<CookieCase>& info) { return std::string(info.param.name); });

// Any letter case of the word is rewritten, even inside a longer header name: "X-Set-cookie2"
// becomes "X-Set-Cookie2".
TEST(NormaliseSetCookie, WritesEveryLetterCaseExactly) {
    EXPECT_EQ(normalise_set_cookie("set-cookie: a\r\nSET-COOKIE: b\r\nX-Set-cookie2: c\r\n"),
              "Set-Cookie: a\r\nSet-Cookie: b\r\nX-Set-Cookie2: c\r\n");
}

struct AgentCase {
    const char* name;
    std::string block;
    std::string expected;
};

class ChooseUserAgent : public testing::TestWithParam<AgentCase> {};

// The block's own User-Agent value, trimmed and matched in any letter case, wins; otherwise
// default_agent is returned.
TEST_P(ChooseUserAgent, TakesTheBlocksAgentOrTheDefault) {
    EXPECT_EQ(choose_user_agent(GetParam().block), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseUserAgent,
    testing::Values(AgentCase{"NoBlock", "", std::string(default_agent)},
                    AgentCase{"OtherLinesOnly", "Accept: a", std::string(default_agent)},
                    AgentCase{"ExactCase", "User-Agent: X", "X"},
                    AgentCase{"ExactCaseAmongLines", "Accept: a\r\nUser-Agent:  Z \r\nB: c", "Z"},
                    AgentCase{"LowerCaseAlone", "user-agent: X", "X"},
                    // The line's own value, never the text after the block's first colon.
                    AgentCase{"LowerCaseAfterAnotherLine", "Accept: */*\r\nuser-agent: Y", "Y"}),
    [](const testing::TestParamInfo<AgentCase>& info) { return std::string(info.param.name); });

// "X-Location" is passed over though it ends with the name; among the two real matches the first
// one, trimmed, is returned, and a missing name gives nullopt.
TEST(FindHeader, MatchesWholeNamesInAnyLetterCase) {
    const std::string block = "X-Location: no\r\nlocation:  /next \r\nLocation: /later";
    EXPECT_EQ(find_header(block, "Location"), "/next");
    EXPECT_EQ(find_header(block, "Accept"), std::nullopt);
}

struct Base64Case {
    std::string bytes;
    std::string expected;
};

// One byte left over gives two "=" and two bytes give one; the length-taking constructor keeps the
// trailing zero byte a plain literal would drop.
TEST(Base64Encode, FollowsTheRfcVectors) {
    const Base64Case cases[] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"},
                                {std::string("\xFF\xFE\x00", 3), "//4A"},
                                {"u:p:w", "dTpwOnc="}};
    // The input bytes are streamed on failure to tell the rows apart.
    for (const Base64Case& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.expected) << c.bytes;
}

// 300 bytes are 100 groups of three, so exactly 400 characters on a single line.
TEST(Base64Encode, NeverBreaksLines) {
    const std::string encoded = base64_encode(std::string(300, 'x'));
    EXPECT_EQ(encoded.size(), 400u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vardelle::net
