#pragma once
// A chapter of one of our own book files taken out as the file stores it, to go into an
// updated copy of the book unchanged: the reader takes it out, the writer puts it in.

#include <cstdint>
#include <string>

namespace vardelle::book {

struct CopiedChapter {
    // TXT: the chapter's lines as the file holds them (name, text, separating empty line),
    // in its encoding. EPUB: the chapter document's deflated data.
    std::string bytes;
    std::uint64_t size = 0;  // EPUB: the document's size before deflating
    std::uint32_t crc = 0;   // EPUB: the document's CRC-32
};

}  // namespace vardelle::book
