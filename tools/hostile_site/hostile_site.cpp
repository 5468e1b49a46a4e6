/*
 * Serves chapter pages of exactly m_page_bytes, built from a list of repeated text segments and
 * produced range by range as they are sent. The constructor sizes the content block to the
 * matcher's step limit and to the room left after the markup. Plain text and spaces fill whatever
 * is left. Both copy_page callers, the HTTP content provider and page(), map byte offsets into
 * that segment list.
 */
#include "tools/hostile_site/hostile_site.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "text/codepage.h"
#include "text/regex_object.h"

namespace vardelle::hostile_site {
namespace {

// The most bytes one provider call produces; the buffer lives on the serving thread's stack.
constexpr std::size_t kPieceBytes = 64 * 1024;

// About 1.5 KB of Chinese text in GBK.
std::string sentences() {
    std::string text;
    while (text.size() < 1500) text += "夜里起了风，窗纸被吹得噗噗作响，像有人在外面轻轻敲门。";
    return text::utf8_to_cp936(text);
}

// Treats each byte at or above 0x80 as the lead of a two-byte character. For example, "a" followed
// by two GBK characters is 5 bytes and 3 characters.
std::size_t character_count(std::string_view gbk) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < gbk.size(); ++count) {
        i += static_cast<unsigned char>(gbk[i]) >= 0x80 ? 2 : 1;
    }
    return count;
}

}  // namespace

HostileSite::HostileSite(std::size_t page_bytes) : m_page_bytes(page_bytes) {
    const std::string head = text::utf8_to_cp936(
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"gbk\">"
        "<title>无尽的一章</title></head>\r\n<body>\r\n<div class=\"intro\">");
    const std::string between = "</div>\r\n<div id=\"content\">";
    const std::string tail = "</div>\r\n<script>read3();</script>\r\n</body></html>\r\n";
    const std::string plain = sentences();
    const std::string paragraph = "&nbsp;&nbsp;&nbsp;&nbsp;" + plain + "<br />\r\n<br />";
    const std::size_t markup = head.size() + between.size() + tail.size();
    if (m_page_bytes < markup) {
        throw std::invalid_argument("hostile site: a page too short for its markup");
    }
    // The content block's lazy span costs the matcher a step a character; a block of a
    // tenth less than its limit still matches.
    const std::size_t block_characters = text::RegexObject::kMatchLimit / 10 * 9;
    const std::size_t room = m_page_bytes - markup;
    // Takes the smaller of the character budget and the byte room, so the block exceeds neither
    // limit.
    const std::size_t paragraphs =
        std::min(block_characters / character_count(paragraph), room / paragraph.size());
    // What the block leaves goes to text before it, with spaces for the last bytes.
    const std::size_t rest = room - paragraphs * paragraph.size();
    // For example, with rest 2,500 and a 1,000-byte plain text, there are 2 copies of plain and
    // 500 spaces. The segments then add up to exactly m_page_bytes, and a zero-repeat segment adds
    // nothing.
    m_segments = {{head, 1},    {plain, rest / plain.size()}, {" ", rest % plain.size()},
                  {between, 1}, {paragraph, paragraphs},      {tail, 1}};

    m_http.server().Get(
        R"(/chapter/\d+\.html)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                m_page_bytes, "text/html; charset=gbk",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Each call writes at most kPieceBytes, even when more is asked for, so memory
                    // per connection stays bounded however large the page is.
                    char piece[kPieceBytes];
                    const std::size_t count = std::min(length, sizeof piece);
                    copy_page(offset, count, piece);
                    return sink.write(piece, count);
                });
        });
}

HostileSite::~HostileSite() { stop(); }

bool HostileSite::start() { return m_http.start(); }

void HostileSite::stop() { m_http.stop(); }

std::string HostileSite::chapter_address(int chapter) const {
    return "http://127.0.0.1:" + std::to_string(m_http.port()) + "/chapter/" +
           std::to_string(chapter) + ".html";
}

std::string HostileSite::page() const {
    std::string whole(m_page_bytes, '\0');
    copy_page(0, m_page_bytes, whole.data());
    return whole;
}

void HostileSite::copy_page(std::size_t offset, std::size_t length, char* out) const {
    std::size_t segment_start = 0;
    for (const Segment& segment : m_segments) {
        // Segments that end at or before `offset` fail the while test and are passed over.
        // Zero-repeat segments end where they start.
        const std::size_t segment_end = segment_start + segment.text.size() * segment.repeats;
        while (length > 0 && offset < segment_end) {
            // This is the position inside the current repetition. For example, with a 4-byte text,
            // a segment starting at 100 and offset 107, `within` is 3, so one byte is copied and
            // the next pass starts at 0.
            const std::size_t within = (offset - segment_start) % segment.text.size();
            const std::size_t count = std::min(length, segment.text.size() - within);
            std::memcpy(out, segment.text.data() + within, count);
            out += count;
            offset += count;
            length -= count;
        }
        segment_start = segment_end;
    }
}

}  // namespace vardelle::hostile_site
