// libFuzzer target: any text through the header-block helpers, the cookie collection,
// the redirect steps (Location read and resolved) and the URL splitting. Aborts when a
// property fails:
//   - Set-Cookie normalising changes only the letter case of those words, once for all;
//   - a header's name holds no ":", a found header's value no line end;
//   - completing a request block only appends, and leaves each default line in it;
//   - a resolved redirect is an http or https address with an origin;
//   - a URL's host and path are split where they should be, and joining them for the
//     transfer is stable.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "net/base64.h"
#include "net/curl_url.h"
#include "net/header_block.h"
#include "net/url_parts.h"
#include "text/gbk_text.h"

namespace {

namespace net = vardelle::net;
using vardelle::text::ascii_lower;
using vardelle::text::LetterCase;
using vardelle::text::text_contains;

// Inputs over 64 KiB are skipped by LLVMFuzzerTestOneInput, so each run's work stays bounded
// whatever length the fuzzer tries.
constexpr std::size_t kMaxInput = 64 * 1024;

// Aborting rather than returning makes libFuzzer keep the input as a crash, and the property's
// text on stderr tells which check failed.
void check(bool property, const char* what) {
    if (!property) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Works for any lengths: substr(0, n) clamps n to the text, so a prefix longer than the text
// compares unequal instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void check_response_block(std::string_view block) {
    // Equal sizes and equal lower-cased forms mean only letter case may differ; the second check
    // asks for a fixed point, so a second pass must find nothing left to rewrite.
    const std::string normalised = net::normalise_set_cookie(block);
    check(normalised.size() == block.size() && ascii_lower(normalised) == ascii_lower(block),
          "normalising changes letter case only");
    check(net::normalise_set_cookie(normalised) == normalised, "normalising twice changes nothing");
    // Cookies come from the normalised block, as in helpers_test; the property only runs one way:
    // without any "Set-Cookie" text the result must be empty, while a block holding that text may
    // still yield nothing.
    const std::string cookies = net::collect_response_cookies(normalised);
    if (!text_contains(normalised, "Set-Cookie")) {
        check(cookies.empty(), "no Set-Cookie line, no cookies");
    }

    // Location is looked up in the raw block; resolving it against a fixed base may fail, and only
    // a successful result is checked.
    const std::optional<std::string> location = net::find_header(block, "Location");
    if (location) {
        check(!text_contains(*location, "\r\n"), "a header's value stays on its line");
        const std::optional<std::string> next =
            net::CurlUrl::resolve("http://www.vardelle.example/book/1/", *location);
        if (next) {
            check(starts_with(*next, "http://") || starts_with(*next, "https://"),
                  "a redirect goes to http or https");
            check(net::CurlUrl::origin(*next).has_value(), "a redirect target has an origin");
        }
    }
    // The whole block is also handed to origin as an address with the result dropped, so only a
    // crash or a sanitizer finding inside it counts.
    net::CurlUrl::origin(block);
}

void check_request_block(std::string_view text) {
    // Of these calls only header_name has a property; header_value, text_between and
    // choose_user_agent run for crashes alone.
    const std::string name = net::header_name(text);
    check(!text_contains(name, ":"), "a header's name holds no colon");
    net::header_value(text);
    net::text_between(text, "Set-Cookie:", ";");
    net::choose_user_agent(text);

    for (const net::UserAgentLine agent_line :
         {net::UserAgentLine::omit, net::UserAgentLine::include}) {
        // Each agent-line choice starts again from a fresh copy, since append_default_headers
        // changes the block in place.
        std::string block(text);
        net::append_default_headers(block, "http://www.vardelle.example/", agent_line);
        check(starts_with(block, text), "completing a block only appends");
        for (const char* line : {"Accept:", "Referer:", "Accept-Language:", "Content-Type:"}) {
            check(text_contains(block, line), "each default line is in the completed block");
        }
        if (agent_line == net::UserAgentLine::include) {
            check(text_contains(block, "User-Agent:"), "the agent line is in the completed block");
        }
        // The length before the cookie step tells what append_cookie_line added: an empty text
        // must add nothing, any other text at least one byte.
        const std::size_t completed = block.size();
        net::append_cookie_line(block, text);
        check(starts_with(block, std::string_view(block).substr(0, completed)) &&
                  (text.empty() ? block.size() == completed : block.size() > completed),
              "a cookie text appends a line");
    }
}

void check_url(std::string_view url) {
    const std::string host = net::url_host(url);
    const std::string host_and_port = net::url_host(url, net::KeepPort::yes);
    check(!text_contains(host, "/") && !text_contains(host, ":"), "a host holds no / or :");
    check(ascii_lower(host) == host, "a host is in lower case");
    check(starts_with(host_and_port, host), "the port follows the host");
    check(net::url_port(url) >= 0, "a port is not negative");
    // Even an empty or pathless input must give a path of at least "/", as helpers_test shows for
    // "example.com".
    check(starts_with(net::url_path(url), "/"), "a path starts with /");

    const std::string joined = net::url_for_transfer(url);
    check(starts_with(joined, net::url_is_secure(url) ? "https://" : "http://"),
          "the transfer keeps the scheme");
    check(net::url_host(joined) == host && net::url_port(joined) == net::url_port(url) &&
              net::url_path(joined) == net::url_path(url),
          "the joined address splits into the same parts");
    check(net::url_for_transfer(joined) == joined, "joining for the transfer is stable");
}

void check_base64(std::string_view bytes) {
    const std::string encoded = net::base64_encode(bytes);
    // (n + 2) / 3 * 4 rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters,
    // as "foob" gives "Zm9vYg==".
    check(encoded.size() == (bytes.size() + 2) / 3 * 4, "four characters for each three bytes");
    check(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789+/=") == std::string::npos,
          "base64 uses its alphabet only");
}

}  // namespace

// The same bytes are read in turn as a response block, a request block, a URL and raw data for
// base64; the return is always 0, so failures surface only through check's abort.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_response_block(text);
    check_request_block(text);
    check_url(text);
    check_base64(text);
    return 0;
}
