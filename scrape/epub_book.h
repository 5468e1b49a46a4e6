#pragma once
// A book as an EPUB 3 file, as described in book_writer.h. Each chapter becomes an XHTML
// document, compressed as it comes (see deflated_chapter.h) into a spool file in a
// temporary folder beside the target, and a line of the navigation document, also a file
// there. commit() writes the package document and has libzip put the book together,
// copying the compressed chapters from the spool as they are. So no more than one chapter
// is ever held in memory; what does grow with the book is where each chapter lies in the
// spool (24 bytes) and libzip's record of each entry until zip_close.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scrape/book_sink.h"
#include "scrape/book_writer.h"
#include "scrape/deflated_chapter.h"
#include "scrape/file_descriptor.h"
#include "scrape/part_folder.h"

namespace vardelle::scrape {

class EpubBook : public BookSink {
public:
    EpubBook();

    // Creates the temporary folder beside `target` and writes the title page.
    WriteStatus open(const std::filesystem::path& target, const BookHeader& header);

    WriteStatus add_chapter(std::string_view name, std::string_view text) override;
    WriteStatus add_failed_chapter(std::string_view name) override;
    WriteStatus commit() override;

private:
    enum class ChapterKind { came, failed };

    WriteStatus add(std::string_view name, std::string_view text, ChapterKind kind);
    WriteStatus write_spool();
    WriteStatus write_package();
    WriteStatus write_archive();

    PartFolder m_folder;
    FileDescriptor m_nav;  // the navigation document, written as chapters come
    int m_chapters = 0;
    ChapterCompressor m_compressor;
    FileDescriptor m_spool;                  // the compressed chapters, one after another
    std::string m_spool_pending;             // compressed, not yet written to the spool
    std::uint64_t m_spool_size = 0;          // written and pending
    std::vector<DeflatedChapter> m_deflated;  // in list order
    std::string m_title;  // UTF-8, escaped for XML, never empty
    std::string m_author;
    std::string m_genre;
    std::string m_identifier;
    std::string m_page;        // reused for each chapter's document
    std::string m_compressed;  // reused for each chapter's compressed document
    std::string m_line;  // reused for each line of a chapter
};

// "urn:uuid:…": a name-based (SHA-1) UUID of the title and author, so the same book gets
// the same identifier whenever it is written. GBK text.
std::string book_identifier(std::string_view title, std::string_view author);

}  // namespace vardelle::scrape
