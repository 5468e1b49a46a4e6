#pragma once
// A site on loopback that makes a reader spend all that a site can make it spend: every
// chapter page ("/chapter/<n>.html", any n) is as long as a transfer keeps and Chinese
// text from end to end, and its content block is as long as the matcher takes (just
// under one character per step of its match limit), so that the page, its UTF-8 form and
// its cleaned text are each about as large as they can be. Pages are made piece by piece
// as they go out, so the site itself holds none of them.

#include <cstddef>
#include <string>
#include <vector>

#include "net/transfer.h"
#include "tools/sample_site/loopback_http_server.h"

namespace vardelle::hostile_site {

class HostileSite {
public:
    explicit HostileSite(std::size_t page_bytes = net::TransferLimits{}.max_body_bytes);
    ~HostileSite();
    HostileSite(const HostileSite&) = delete;
    HostileSite& operator=(const HostileSite&) = delete;

    // Listens on 127.0.0.1 at a free port and serves from threads of its own; false when
    // no port can be had.
    bool start();
    void stop();

    std::string chapter_address(int chapter) const;
    std::size_t page_bytes() const { return m_page_bytes; }
    // A chapter page as it is served (GBK), for whoever measures what one takes.
    std::string page() const;

private:
    // A piece of the page: `text` so many times over.
    struct Segment {
        std::string text;
        std::size_t repeats;
    };

    // Writes the page's bytes from `offset` on into `out`, `length` of them.
    void copy_page(std::size_t offset, std::size_t length, char* out) const;

    std::size_t m_page_bytes;
    std::vector<Segment> m_segments;
    sample_site::LoopbackHttpServer m_http;
};

}  // namespace vardelle::hostile_site
