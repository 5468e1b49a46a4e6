#pragma once
// Header lines and blocks as the system writes them: lines joined by CR LF with no
// CR LF after the last one; searches are exact in letter case unless said otherwise.

#include <optional>
#include <string>
#include <string_view>

namespace vardelle::net {

// The user agent sent when the caller names none.
inline constexpr std::string_view default_agent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

enum class UserAgentLine { omit, include };

// The text between the first `left` and the first `right` at or after the end of that
// `left`; empty when either is missing.
std::string text_between(std::string_view text, std::string_view left, std::string_view right);

// Everything after the line's first ":", trimmed; empty without ":".
std::string header_value(std::string_view line);

// Everything before the line's first ":", trimmed; empty without ":".
std::string header_name(std::string_view line);

// Appends, each after a CR LF, the default lines that `block` lacks: Accept, Referer (the
// page's own address), Accept-Language, User-Agent (only with UserAgentLine::include)
// and Content-Type. Never reorders or removes anything.
void append_default_headers(std::string& block, std::string_view url,
                            UserAgentLine user_agent_line);

// Appends the caller's cookie text to a completed block: unchanged when it already
// holds "Cookie:", else as a "Cookie: " line. An empty text adds nothing.
void append_cookie_line(std::string& block, std::string_view cookies);

// Every "Set-Cookie", in any letter case, written exactly "Set-Cookie".
std::string normalise_set_cookie(std::string_view response_headers);

// The name=value part of each Set-Cookie line of a normalised block, in order, joined
// by "; ". Attributes are dropped and nothing is merged by name.
std::string collect_response_cookies(std::string_view normalised_headers);

// The agent for a request: the value of the block's User-Agent line, else default_agent.
std::string choose_user_agent(std::string_view block);

// The value of the first line whose name is `name` with letter case ignored; nothing
// when no line has that name.
std::optional<std::string> find_header(std::string_view block, std::string_view name);

}  // namespace vardelle::net
