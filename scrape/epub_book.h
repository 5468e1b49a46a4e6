#pragma once
// A book as an EPUB 3 file, as described in book_writer.h. Chapters are compressed while
// the download goes on, not all at the end: each becomes an XHTML document held until a
// segment of them is full, and libzip then compresses the segment into a small archive of
// its own in a temporary folder beside the target. Each chapter is also a line of the
// navigation document, a file there as well. commit() writes the package document and
// has libzip put the book together, copying the segments' compressed chapters as they are.
// So at most one segment's chapters are held in memory; what does grow with the book is
// libzip's record of each entry of the book until zip_close.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scrape/book_sink.h"
#include "scrape/book_writer.h"
#include "scrape/file_descriptor.h"
#include "scrape/part_folder.h"

namespace vardelle::scrape {

class EpubBook : public BookSink {
public:
    // Creates the temporary folder beside `target` and writes the title page.
    WriteStatus open(const std::filesystem::path& target, const BookHeader& header);

    WriteStatus add_chapter(std::string_view name, std::string_view text) override;
    WriteStatus add_failed_chapter(std::string_view name) override;
    WriteStatus commit() override;

private:
    enum class ChapterKind { came, failed };

    WriteStatus add(std::string_view name, std::string_view text, ChapterKind kind);
    WriteStatus close_segment();
    WriteStatus write_package();
    WriteStatus write_archive();

    PartFolder m_folder;
    FileDescriptor m_nav;  // the navigation document, written as chapters come
    int m_chapters = 0;
    std::vector<std::string> m_segment_pages;  // chapters not yet compressed, in order
    std::size_t m_segment_bytes = 0;
    std::vector<int> m_segment_sizes;  // chapters in each closed segment
    std::string m_title;  // UTF-8, escaped for XML, never empty
    std::string m_author;
    std::string m_genre;
    std::string m_identifier;
    std::string m_line;  // reused for each line of a chapter
};

// "urn:uuid:…": a name-based (SHA-1) UUID of the title and author, so the same book gets
// the same identifier whenever it is written. GBK text.
std::string book_identifier(std::string_view title, std::string_view author);

}  // namespace vardelle::scrape
