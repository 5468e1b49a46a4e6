/*
 * Builds the user's error line, supplies BookSource's default batch reading and copying, and
 * chooses a reader for a file by its first four bytes. open_book_file opens the file once through
 * open_readable_file and moves the open descriptor into the EPUB or the TXT reader.
 */
#include "book/reader/book_source.h"

#include <cstring>

#include "book/reader/epub_source.h"
#include "book/reader/readable_file.h"
#include "book/reader/txt_source.h"

namespace vardelle::book {
namespace {

const char* reason_text(OpenError::Kind kind) {
    switch (kind) {
        case OpenError::Kind::not_found:
            return "文件不存在";
        case OpenError::Kind::no_permission:
            return "没有读取这个文件的权限";
        case OpenError::Kind::not_a_book:
            return "这不是一本书（能打开的是 TXT 文本和 EPUB 电子书）";
        case OpenError::Kind::damaged_archive:
            return "文件已损坏，内容不全或无法解开";
        case OpenError::Kind::unknown_encoding:
            return "认不出文本的编码（能读的是 UTF-8、UTF-16 和 GBK/GB18030）";
        case OpenError::Kind::too_large:
            return "文件太大，无法打开";
        case OpenError::Kind::read_failed:
            return "读取文件时出错";
    }
    // Reached only for a value outside the enumeration, since each Kind returns above.
    return "读取文件时出错";
}

}  // namespace

std::string OpenError::message() const {
    std::string text = "无法打开《";
    text.append(file.string()).append("》：").append(reason_text(kind));
    // The system's own words, when it failed to read.
    if (kind == Kind::read_failed && !detail.empty()) text.append("（").append(detail).append("）");
    return text;
}

void BookSource::chapter_texts(std::span<const std::size_t> chapters, const TakeChapter& take) {
    // One chapter at a time in the given order; once take answers false, no later chapter is read.
    for (const std::size_t index : chapters) {
        if (!take(index, chapter_text(index))) return;
    }
}

base::Expected<CopiedChapter, OpenError> BookSource::copied_chapter(std::size_t) {
    // Unless a source overrides this, no book is one of ours; the file is left empty in this
    // error.
    return base::unexpected(OpenError{OpenError::Kind::not_a_book, {},
                                      "not one of our own books: nothing is copied from it"});
}

base::Expected<std::unique_ptr<BookSource>, OpenError> open_book_file(
    const std::filesystem::path& file) {
    base::Expected<ReadableFile, OpenError> opened = open_readable_file(file);
    if (!opened) return base::unexpected(std::move(opened.error()));
    char head[4] = {};
    const base::Expected<std::size_t, int> got = opened->descriptor.read_at(0, head, sizeof head);
    if (!got) {
        return base::unexpected(
            OpenError{OpenError::Kind::read_failed, file, std::strerror(got.error())});
    }
    // Only a file that yields no bytes is refused here: one of 1 to 3 bytes, or of 4 that do not
    // open with the ZIP local header signature, goes to the text reader.
    if (*got == 0)
        return base::unexpected(OpenError{OpenError::Kind::not_a_book, file, "it is empty"});
    // A ZIP is read as an EPUB: one without an EPUB's container is no book, one that
    // libzip cannot open a damaged one.
    if (*got == sizeof head && std::memcmp(head, "PK\x03\x04", sizeof head) == 0) {
        return open_epub(std::move(*opened), file);
    }
    return TxtSource::open(std::move(*opened), file);
}

}  // namespace vardelle::book
