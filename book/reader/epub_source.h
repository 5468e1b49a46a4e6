#pragma once
// An EPUB 2 or 3 book opened for reading (book_source.h), from any writer.
//
// Opening reads the container, the package document and the table of contents (the EPUB 3
// navigation document, else the EPUB 2 NCX), nothing else; the archive stays open and a
// chapter's document is inflated and turned into text when it is asked for. Only a spine
// document that the table of contents does not name is opened at once, and only its first
// EpubLimits::heading_bytes, for its first heading.
//
// Chapters are the spine's documents in order, leaving out:
//   - documents marked linear="no" (read only through links: notes, answers);
//   - the navigation document, and documents the landmarks (EPUB 3) or the guide (EPUB 2)
//     mark as title page, cover or table of contents: our own books mark their title page
//     so, as pandoc's do;
//   - documents that are not XHTML, HTML or SVG, and a document the spine names twice;
//   - documents missing from the archive or named by no manifest item. A book whose spine
//     finds none of its documents is a damaged archive.
// A chapter's name is the label of the innermost table-of-contents entry leading to its
// document (fragments taken off), after the labels of the volumes it opens
// (document_names), else the document's first heading, else its file name without
// extension; white space collapsed.

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/expected.h"
#include "book/reader/book_source.h"
#include "book/reader/epub_navigation.h"
#include "book/reader/epub_package.h"
#include "book/reader/zip_reader.h"

namespace vardelle::book {

struct EpubLimits {
    // The most inflated from one entry of the archive; a larger one is too_large.
    std::size_t document_bytes = 32 * 1024 * 1024;
    // The most text a chapter may give (entities can make it more than its document).
    std::size_t text_bytes = 32 * 1024 * 1024;
    // What is read of a document whose name has to come from its heading.
    std::size_t heading_bytes = 64 * 1024;
};

class EpubSource final : public BookSource {
public:
    // The book in `archive`: not_a_book when it has no META-INF/container.xml (a ZIP but no
    // EPUB); damaged_archive when the container, package or spine lead nowhere;
    // too_large past `limits`. A missing "mimetype" entry does not matter.
    static base::Expected<std::unique_ptr<BookSource>, OpenError> open(ZipReader archive,
                                                                       const EpubLimits& limits);

    const BookInfo& info() const override { return m_info; }
    base::Expected<std::string, OpenError> chapter_text(std::size_t index) override;
    void chapter_texts(std::span<const std::size_t> chapters, const TakeChapter& take) override;
    std::optional<BookFormat> own_format() const override;
    bool failed_chapter(std::size_t index) override;
    base::Expected<CopiedChapter, OpenError> copied_chapter(std::size_t index) override;

private:
    EpubSource(ZipReader archive, const EpubLimits& limits);
    // The steps of opening: the container and package document, the table of contents,
    // the chapters the spine leads to.
    base::Expected<void, OpenError> load();
    base::Expected<EpubPackage, OpenError> read_package_document();
    EpubNavigation read_table_of_contents(const EpubPackage& package);
    base::Expected<void, OpenError> list_chapters(const EpubPackage& package,
                                                  const EpubNavigation& navigation);
    OpenError error(OpenError::Kind kind, std::string detail) const;
    // Chapter `index`'s document still deflated, as the archive holds it (with the archive
    // locked); nothing when it is not deflated or cannot be read so.
    std::optional<CopiedChapter> take_deflated(std::size_t index);
    // Chapter `index`'s text from what take_deflated gave: inflated and laid out outside
    // the lock, or read through libzip under it where that did not do.
    base::Expected<std::string, OpenError> text_of(std::size_t index,
                                                   std::optional<CopiedChapter> deflated);

    // libzip's archive serves one thread at a time: threads reading chapters at once take
    // their deflated bytes in turn and inflate and lay them out together.
    std::mutex m_archive_mutex;
    ZipReader m_archive;
    EpubLimits m_limits;
    BookInfo m_info;
    std::vector<zip_uint64_t> m_entries;  // each chapter's document, by index
    std::vector<bool> m_failed;           // ours: marked as not downloaded
    bool m_ours = false;                  // written by our writer
};

// The EPUB in `file`, opened already (open_readable_file); `name` names it in errors.
base::Expected<std::unique_ptr<BookSource>, OpenError> open_epub(ReadableFile file,
                                                                 const std::filesystem::path& name);

// The EPUB held in `bytes`, as open_epub reads a file; `file` only names it in errors.
base::Expected<std::unique_ptr<BookSource>, OpenError> open_epub_in_memory(
    std::string bytes, const std::filesystem::path& file, const EpubLimits& limits = {});

}  // namespace vardelle::book
