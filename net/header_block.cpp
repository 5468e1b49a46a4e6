/*
 * Builds and reads header blocks as plain text. Request blocks get default lines and a cookie line
 * appended. Response blocks have their Set-Cookie lines normalised, then reduced to one cookie
 * string, and single values are found by name. All position arithmetic treats text_find's results
 * as 1-based, with a negative result meaning not found.
 */
#include "net/header_block.h"

#include <vector>

#include "text/gbk_text.h"

namespace vardelle::net {

using text::LetterCase;
using text::text_contains;

namespace {
constexpr std::string_view kCrlf = "\r\n";
}

std::string text_between(std::string_view text, std::string_view left, std::string_view right) {
    const int left_at = text::text_find(text, left);
    if (left_at < 0) return {};
    // start is the 1-based position just after left, hence start - 1 as the 0-based offset. For
    // "a=b;c" with "=" and ";", left_at is 2, start is 3 and right_at is 4, giving "b".
    const int start = left_at + static_cast<int>(left.size());
    const int right_at = text::text_find(text, right, start);
    if (right_at < 0) return {};
    return std::string(text.substr(start - 1, right_at - start));
}

std::string header_value(std::string_view line) {
    const int colon = text::text_find(line, ":");
    if (colon < 0) return {};
    // With a 1-based colon, substr(colon) begins just past the colon: "Host: x" gives "x".
    return text::text_trim(line.substr(colon));
}

std::string header_name(std::string_view line) {
    const int colon = text::text_find(line, ":");
    if (colon < 0) return {};
    return text::text_trim(line.substr(0, colon - 1));
}

void append_default_headers(std::string& block, std::string_view url,
                            UserAgentLine user_agent_line) {
    const auto append_line = [&block](std::string_view line) {
        block += kCrlf;
        block += line;
    };
    // An empty block takes Accept as its first line with no CR LF before it, keeping the block's
    // form.
    if (block.empty()) {
        block = "Accept: */*";
    } else if (!text_contains(block, "Accept:")) {
        append_line("Accept: */*");
    }
    if (!text_contains(block, "Referer:")) {
        append_line("Referer: ");
        block += url;
    }
    if (!text_contains(block, "Accept-Language:")) append_line("Accept-Language: zh-cn");
    if (user_agent_line == UserAgentLine::include && !text_contains(block, "User-Agent:")) {
        append_line("User-Agent: ");
        block += default_agent;
    }
    if (!text_contains(block, "Content-Type:")) {
        append_line("Content-Type: application/x-www-form-urlencoded");
    }
}

void append_cookie_line(std::string& block, std::string_view cookies) {
    if (cookies.empty()) return;
    block += kCrlf;
    if (!text_contains(cookies, "Cookie:")) block += "Cookie: ";
    block += cookies;
}

// Lets the exact-case searches of collect_response_cookies match lines sent as "set-cookie" or
// "SET-COOKIE".
std::string normalise_set_cookie(std::string_view response_headers) {
    return text::text_replace_all(response_headers, "Set-Cookie", "Set-Cookie",
                                  LetterCase::ignore_ascii);
}

std::string collect_response_cookies(std::string_view normalised_headers) {
    std::string result;
    for (const std::string& line : text::text_split(normalised_headers, kCrlf)) {
        if (!text_contains(line, "Set-Cookie")) continue;
        std::string value;
        // Only the text before the first ";" is the cookie itself: "Set-Cookie: a=1; Path=/" gives
        // "a=1". A line with no attributes just loses its prefix.
        if (text_contains(line, ";")) {
            value = text::text_trim(text_between(line, "Set-Cookie:", ";"));
        } else {
            value = text::text_trim(
                text::text_replace_all(line, "Set-Cookie:", "", LetterCase::ignore_ascii));
        }
        result += value;
        result += "; ";
    }
    // Drops the final "; ", so two lines give "a=1; b=2"; no Set-Cookie lines give an empty
    // string.
    if (!result.empty()) result.resize(result.size() - 2);
    return result;
}

std::string choose_user_agent(std::string_view block) {
    if (!text_contains(block, "User-Agent:", LetterCase::ignore_ascii)) {
        return std::string(default_agent);
    }
    std::string with_end(block);
    // The closing CR LF lets text_between find the end of a User-Agent line that is the block's
    // last.
    with_end += kCrlf;
    std::string agent = text::text_trim(text_between(with_end, "User-Agent:", kCrlf));
    if (agent.empty()) {
        // The line named in another letter case. Only that line's value is taken, so
        // that no CR or LF of later lines can reach the request as part of the agent.
        for (const std::string& line : text::text_split(block, kCrlf)) {
            if (text_contains(line, "User-Agent:", LetterCase::ignore_ascii)) {
                agent = header_value(line);
                break;
            }
        }
    }
    return agent;
}

std::optional<std::string> find_header(std::string_view block, std::string_view name) {
    for (const std::string& line : text::text_split(block, kCrlf)) {
        const std::string line_name = header_name(line);
        // Lines without a colon have empty names and are skipped.
        if (!line_name.empty() && text::ascii_lower(line_name) == text::ascii_lower(name)) {
            return header_value(line);
        }
    }
    return std::nullopt;
}

}  // namespace vardelle::net
