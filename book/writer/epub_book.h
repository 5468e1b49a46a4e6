#pragma once
// A book as an EPUB 3 file, as described in book_file.h. Each chapter becomes an XHTML
// document, deflated on the thread that prepares it (see deflated_chapter.h), whose bytes
// go into a spool file in a temporary folder beside the target, and a line of the
// navigation document, also a file there. commit() writes the package document and has
// libzip put the book together, copying the compressed chapters from the spool as they
// are, through an output that writes the archive in large pieces (archive_output.h). So
// no more than a few chapters are ever held in memory; what does grow with the book is
// where each chapter lies in the spool (24 bytes) and libzip's record of each entry until
// zip_close.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/buffered_writer.h"
#include "base/file_descriptor.h"
#include "book/writer/book_file.h"
#include "book/writer/deflated_chapter.h"
#include "book/writer/part_folder.h"

namespace vardelle::book {

class EpubBook {
public:
    // Creates the temporary folder beside `target` and writes the title page.
    FileStatus open(const std::filesystem::path& target, const BookHeader& header);

    enum class ChapterKind { came, failed };

    // A chapter's document deflated, on any thread (see BookFile::prepare_chapter); each
    // thread deflates with a compressor of its own.
    static PreparedChapter prepare(int number, std::string_view name, std::string_view text,
                                   std::string_view address, ChapterKind kind);
    // A document copied deflated from one of our books, with its table-of-contents entry.
    static PreparedChapter copied(int number, std::string_view name, std::string_view address,
                                  CopiedChapter copied);
    FileStatus add_prepared(const PreparedChapter& chapter);
    FileStatus add_failed_chapter(std::string_view name, std::string_view address);
    // A stop request abandons the archive while libzip puts it together.
    FileStatus commit(const std::stop_token& stop, const ReplaceCheck& check);

private:
    FileStatus write_package();
    FileStatus write_archive(const std::stop_token& stop);

    PartFolder m_folder;
    base::FileDescriptor m_nav;  // the navigation document, written as chapters come
    std::optional<base::BufferedWriter> m_nav_output;  // on m_nav, once open
    int m_chapters = 0;
    base::FileDescriptor m_spool;  // the compressed chapters, one after another
    std::optional<base::BufferedWriter> m_spool_output;  // on m_spool, once open
    std::uint64_t m_spool_size = 0;                      // written and pending
    std::vector<DeflatedChapter> m_deflated;             // in list order
    std::string m_title;                                 // UTF-8, escaped for XML, never empty
    std::string m_author;
    std::string m_genre;
    std::string m_identifier;
    std::string m_source;  // the book page's address, escaped; may be empty
};

// "urn:uuid:…": a name-based (SHA-1) UUID of the title and author, so the same book gets
// the same identifier whenever it is written. GBK text.
std::string book_identifier(std::string_view title, std::string_view author);

}  // namespace vardelle::book
