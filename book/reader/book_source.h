#pragma once
// A book file opened for reading: its title, author and chapter list at once, each
// chapter's text only when asked for. Books come from anywhere (our own downloads, other
// writers, hostile files), so every step answers a reason instead of trusting the file.
//
// Text here is UTF-8, whatever the file held: a book from elsewhere may hold characters
// that code page 936 has not.
//
// A chapter's text is in the shape the online reader shows a chapter: one line per
// paragraph, each line ending in CR LF; the paragraphs of an EPUB are indented by four
// spaces (the site's indent, which our EPUB writer trims), the lines of a TXT are kept as
// they stand in the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "book/common/book_format.h"
#include "book/common/copied_chapter.h"

namespace vardelle::book {

struct OpenError {
    enum class Kind {
        not_found,         // no such file
        no_permission,     // the file may not be read
        not_a_book,        // neither an EPUB nor text (a folder, an image, an empty file …)
        damaged_archive,   // a ZIP or EPUB whose parts are missing, lie or do not parse
        unknown_encoding,  // text in none of the encodings a TXT may have
        too_large,         // more than a reader should take on (see each reader's limits)
        read_failed        // the system could not read it (the reason says why)
    };
    Kind kind;
    std::filesystem::path file;
    std::string detail;  // what exactly went wrong, in English, may be empty

    // One line for the user, naming the file and the reason (Chinese, like the windows).
    std::string message() const;
};

struct ChapterInfo {
    std::string name;  // never empty: a chapter without a name gets one
    // The chapter page's address, which our own EPUBs record; empty otherwise.
    std::string address;
};

struct BookInfo {
    std::string title;   // never empty: the file's name without its extension otherwise
    std::string author;  // may be empty
    std::string genre;   // our own books' "类型：" (dc:subject); may be empty
    // The book page's address our own downloads record ("来源：" in a TXT, dc:source in an
    // EPUB of ours); empty for a book from elsewhere and for ours from before we did.
    std::string source;
    // An EPUB's unique identifier (dc:identifier), whoever wrote it; empty for a TXT.
    std::string identifier;
    std::vector<ChapterInfo> chapters;
    // Whether the title is the file's name: the book gives none (a TXT from elsewhere).
    bool title_from_file_name = false;
    // The file's size when the book was opened (TXT), for telling apart books that name
    // nothing of themselves; 0 when not told.
    std::uint64_t file_bytes = 0;
};

// chapter_text, chapter_texts, chapter_at_hand and failed_chapter may be called from
// several threads at once: a search reads the whole book on two threads while its window
// reads the chapter the user chose. info() and own_format() never change once the source
// is open.
class BookSource {
public:
    virtual ~BookSource() = default;
    virtual const BookInfo& info() const = 0;
    // The text of chapter `index` (< info().chapters.size()), read from the file now.
    virtual base::Expected<std::string, OpenError> chapter_text(std::size_t index) = 0;
    // Whether chapter_text(index) answers from what is at hand (the file; the chapters kept
    // of a book read online) rather than by a request to the site. A search through the
    // whole book reads only these and counts the others as not searched.
    virtual bool chapter_at_hand(std::size_t) { return true; }

    // The texts of `chapters` (indexes in ascending order), each handed to `take` in turn,
    // for one who reads many (a search through the book): a source may read them
    // together, faster than one by one. `take` answers false to stop.
    using TakeChapter =
        std::function<bool(std::size_t index, base::Expected<std::string, OpenError> text)>;
    virtual void chapter_texts(std::span<const std::size_t> chapters, const TakeChapter& take);

    // For bringing one of our own books up to date, which copies what it keeps:
    // The format our writer wrote the file in, when it is laid out as ours (a TXT with our
    // header, an EPUB our writer names as its generator); nothing for another's book.
    virtual std::optional<BookFormat> own_format() const { return std::nullopt; }
    // Whether chapter `index` of one of our own books is one that could not be downloaded
    // (its text only "（本章下载失败）"), told without reading the others.
    virtual bool failed_chapter(std::size_t) { return false; }
    // Chapter `index` as the file stores it (copied_chapter.h); not_a_book when the file
    // is not one of ours or the chapter cannot be taken out unchanged.
    virtual base::Expected<CopiedChapter, OpenError> copied_chapter(std::size_t index);
};

// The EPUB reader, and the one that tells the formats apart by the file's bytes (a ZIP is
// read as an EPUB; anything else is tried as text).
base::Expected<std::unique_ptr<BookSource>, OpenError> open_epub(const std::filesystem::path& file);
base::Expected<std::unique_ptr<BookSource>, OpenError> open_book_file(
    const std::filesystem::path& file);

}  // namespace vardelle::book
