/*
 * Builds an EPUB 3 book in a work folder and packs it with libzip. `open` writes the title page
 * and stylesheet and starts two files kept open for appending: the spool of deflated chapters and
 * the navigation document. `prepare` and `copied` make a PreparedChapter; `add_prepared` then
 * gives it the next number and appends its bytes to the spool and its link to the navigation.
 * `commit` ends the navigation, writes the package document, builds the archive from the folder's
 * files and the spool, and hands the result to m_folder.commit_file.
 */
#include "book/writer/epub_book.h"

#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "book/common/book_text.h"
#include "book/common/heading_name.h"
#include "book/writer/archive_output.h"
#include "book/writer/chapter_spool.h"
#include "book/writer/part_file.h"
#include "book/writer/xml_text.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace vardelle::book {
namespace {

constexpr std::string_view kMimetype = "application/epub+zip";
constexpr std::string_view kArchiveName = "book.epub";
constexpr std::string_view kNavName = "nav.xhtml";
constexpr std::string_view kPackageName = "content.opf";
constexpr std::string_view kTitlePageName = "title.xhtml";
constexpr std::string_view kContentFolder = "OEBPS/";

// The rootfile path must name kContentFolder plus kPackageName, which is where write_archive puts
// the package.
constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

constexpr std::string_view kStyleName = "style.css";
constexpr std::string_view kStyle =
    "h1, h2 { text-align: center; }\n"
    "p { text-indent: 2em; margin: 0 0 0.6em 0; }\n"
    "nav ol { list-style-type: none; }\n";

// Any fixed UUID will do as the namespace; this one belongs to our books.
constexpr std::array<unsigned char, 16> kIdentifierNamespace = {
    0x6f, 0x1c, 0x2a, 0x7e, 0x3b, 0x9d, 0x4c, 0x61, 0x9a, 0x0e, 0x5d, 0x2b, 0x8f, 0x47, 0xc9, 0x13};

// The spool lives in m_folder; write_archive reopens it by this name to read the chapters back.
constexpr std::string_view kSpoolName = "chapters.deflate";

// The fastest level: on the sample novels the book came out 0.3% larger than at zlib's
// default level 6, and the whole download took about a tenth less time.
constexpr int kChapterCompressionLevel = 1;

// Start of an XHTML document up to and including <body>; `title` and `source` (the page
// it was made from, if any) escaped already.
std::string document_head(std::string_view title, std::string_view source = {}) {
    std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
        "xml:lang=\"zh\" lang=\"zh\">\n"
        "<head>\n<title>";
    head.append(title).append("</title>\n");
    // The meta element appears only when a source address is given; the title page and navigation
    // pass none.
    if (!source.empty()) head.append("<meta name=\"dc.source\" content=\"").append(source).append("\"/>\n");
    head.append(
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n</head>\n"
        "<body>\n");
    return head;
}

constexpr std::string_view kDocumentTail = "</body>\n</html>\n";

// `line` without spaces, tabs and ideographic spaces at either end.
std::string_view trimmed(std::string_view line) { return text::trim_utf8(line, " \t"); }

// GBK `text` as escaped UTF-8, trimmed; `fallback` when nothing is left.
std::string display_text(std::string_view gbk, std::string_view fallback) {
    std::string utf8;
    append_utf8(utf8, gbk);
    const std::string escaped = xml_text(single_line(utf8));
    const std::string_view shown = trimmed(escaped);
    // An empty result takes `fallback`, so a book with no title still gets kUntitled, while a
    // missing author stays empty and is later left out of the package.
    return std::string(shown.empty() ? fallback : shown);
}

// A GBK address as escaped UTF-8 on one line, for an element or an attribute value.
std::string escaped_address(std::string_view gbk) {
    std::string utf8;
    append_utf8(utf8, gbk);
    return xml_text(single_line(utf8));
}

// Names are zero-padded to five digits, so chapter 7 is c00007.xhtml; numbers past 99999 simply
// grow wider.
std::string chapter_file_name(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "c%05d.xhtml", number);
    return name;
}

std::string chapter_id(int number) {
    char id[32];
    std::snprintf(id, sizeof id, "c%05d", number);
    return id;
}

// Gives UTC to the second with a trailing Z, the form that dcterms:modified takes.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// zip_discard frees an archive without writing it, so an early return from write_archive leaves no
// partly written archive from libzip.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// libzip's words for the archive's last error.
std::string zip_reason(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// A new archive written to the open file `fd`, or nothing with libzip's reason in `reason`.
ZipArchive open_archive(int fd, std::string& reason) {
    zip_error_t error;
    zip_error_init(&error);
    ZipArchive archive;
    // If the archive cannot be opened, the output source still belongs to this function and is
    // freed here; once the archive is opened, it owns the source.
    if (zip_source_t* output = ArchiveOutput::create_source(fd, &error)) {
        archive.reset(zip_open_from_source(output, ZIP_CREATE, &error));
        if (!archive) zip_source_free(output);
    }
    if (!archive) reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return archive;
}

// Adds `source` as `entry`; libzip reads the source only at zip_close.
zip_int64_t add_entry(zip_t* archive, std::string_view entry, zip_source_t* source) {
    if (source == nullptr) return -1;
    const zip_int64_t index =
        zip_file_add(archive, std::string(entry).c_str(), source, ZIP_FL_ENC_UTF_8);
    // zip_file_add takes ownership of the source only on success, so a rejected source is freed
    // here. A null source from its maker is reported as -1.
    if (index < 0) zip_source_free(source);
    return index;
}

}  // namespace

// The same title and author always give the same identifier. The name that is hashed is the
// namespace bytes, the title, a newline and the author, all as UTF-8. The newline keeps title "ab"
// with author "c" apart from title "a" with author "bc".
std::string book_identifier(std::string_view title, std::string_view author) {
    std::string name(kIdentifierNamespace.begin(), kIdentifierNamespace.end());
    append_utf8(name, title);
    name += '\n';
    append_utf8(name, author);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_Digest(name.data(), name.size(), digest.data(), &digest_size, EVP_sha1(), nullptr);
    // A version 5 (SHA-1, name-based) UUID of the RFC 4122 variant.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    std::string identifier = "urn:uuid:";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) identifier += '-';
        identifier += kHex[digest[i] >> 4];
        identifier += kHex[digest[i] & 0x0F];
    }
    return identifier;
}

FileStatus EpubBook::open(const std::filesystem::path& target, const BookHeader& header) {
    // The work folder must exist before any of the files below are written into it.
    if (FileStatus status = m_folder.create_beside(target); !status) return status;
    m_title = display_text(header.title, kUntitled);
    m_author = display_text(header.author, "");
    m_genre = display_text(header.genre, "");
    // The identifier is made from the raw header fields, not the trimmed and escaped display text,
    // so the kUntitled fallback never enters the hash.
    m_identifier = book_identifier(header.title, header.author);
    m_source = escaped_address(header.source);

    std::string page = document_head(m_title);
    page.append("<h1>").append(m_title).append("</h1>\n");
    page.append("<p>").append(kAuthorLabel).append(m_author).append("</p>\n");
    page.append("<p>").append(kGenreLabel).append(m_genre).append("</p>\n");
    page.append(kDocumentTail);
    if (FileStatus status = m_folder.write_file(kTitlePageName, page); !status) return status;
    if (FileStatus status = m_folder.write_file(kStyleName, kStyle); !status) return status;

    // The spool and the navigation stay open through every add_prepared call and are closed only
    // by commit.
    if (FileStatus status = m_folder.open_file(kSpoolName, m_spool); !status) return status;
    m_spool_output.emplace(m_spool);
    if (FileStatus status = m_folder.open_file(kNavName, m_nav); !status) return status;
    m_nav_output.emplace(m_nav);
    // The navigation's list opens here with the title page as its first item; each added chapter
    // appends one more item, and commit closes the list.
    std::string nav = document_head("目录");
    nav.append("<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>\n<ol>\n<li><a href=\"")
        .append(kTitlePageName)
        .append("\">")
        .append(m_title)
        .append("</a></li>\n");
    if (const int error = m_nav_output->write(nav)) return failure(m_folder.write_error(error));
    return {};
}

FileStatus EpubBook::add_failed_chapter(std::string_view name, std::string_view address) {
    // m_chapters + 1 is the number add_prepared will give this chapter, as long as no other
    // chapter is added in between.
    return add_prepared(prepare(m_chapters + 1, name, {}, address, ChapterKind::failed));
}

PreparedChapter EpubBook::prepare(int number, std::string_view name, std::string_view text,
                                  std::string_view address, ChapterKind kind) {
    PreparedChapter chapter;
    chapter.format = BookFormat::epub;
    chapter.number = number;
    chapter.heading = display_text(heading_name(name), kUntitled);
    chapter.address = escaped_address(address);
    chapter.failed = kind == ChapterKind::failed;
    // Reused for every chapter this thread prepares.
    thread_local std::string page;
    thread_local std::string line_utf8;
    page = document_head(chapter.heading, chapter.address);
    page.append("<h2>").append(chapter.heading).append("</h2>\n");
    if (kind == ChapterKind::failed) {
        page.append("<p>").append(kFailedChapterLine).append("</p>\n");
    }
    // One paragraph per line: CR and LF both end one, and empty lines give none.
    while (!text.empty()) {
        // find_first_of would search the set of two for every byte of the text.
        const auto line_end =
            std::find_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
        // With "a\r\n\r\nb" the lines are a, three empty ones and b, so CRLF pairs and blank lines
        // yield only the paragraphs a and b.
        const std::string_view line(text.data(), static_cast<std::size_t>(line_end - text.begin()));
        // The extra 1 drops the CR or LF that ended the line; the last line has no terminator to
        // drop.
        text.remove_prefix(line_end == text.end() ? text.size() : line.size() + 1);
        if (line.empty()) continue;
        line_utf8.clear();
        append_utf8(line_utf8, line);
        const std::size_t start = page.size();
        // The line is escaped in place at the end of `page`; a line that trims to nothing is
        // rolled back by resizing to `start`.
        append_xml_text(page, line_utf8);
        const std::string_view paragraph = trimmed(std::string_view(page).substr(start));
        if (paragraph.empty()) {
            page.resize(start);
            continue;
        }
        // The text is copied out because the resize and appends below rewrite the very bytes that
        // the view points into.
        const std::string kept(paragraph);
        page.resize(start);
        page.append("<p>").append(kept).append("</p>\n");
    }
    page.append(kDocumentTail);
    // The compressor is made once per thread on first use and kept for every later chapter on that
    // thread.
    thread_local ChapterCompressor compressor(kChapterCompressionLevel);
    DeflatedChapter deflated;
    if (!compressor.compress(page, chapter.bytes, deflated)) {
        // A failed compress is reported as ENOMEM, which add_prepared turns into a write error
        // before it gives the chapter a number.
        chapter.error = ENOMEM;
        return chapter;
    }
    // The compressed size is chapter.bytes.size(), which add_prepared records as compressed_size.
    chapter.size = deflated.size;
    chapter.crc = deflated.crc;
    return chapter;
}

// Takes chapter bytes that are already deflated, together with their size and CRC, so no page is
// built or compressed; `failed` stays false.
PreparedChapter EpubBook::copied(int number, std::string_view name, std::string_view address,
                                 CopiedChapter copied) {
    PreparedChapter chapter;
    chapter.format = BookFormat::epub;
    chapter.number = number;
    chapter.heading = display_text(heading_name(name), kUntitled);
    chapter.address = escaped_address(address);
    chapter.bytes = std::move(copied.bytes);
    chapter.size = copied.size;
    chapter.crc = copied.crc;
    return chapter;
}

FileStatus EpubBook::add_prepared(const PreparedChapter& chapter) {
    if (chapter.error != 0) return failure(m_folder.write_error(chapter.error));
    // The number is given here, not by prepare, so chapters are numbered in the order they are
    // added, and m_deflated, the spool and the navigation all keep that order.
    const int number = ++m_chapters;
    // Each chapter starts where the spool ended: chapters of 100 and 40 compressed bytes lie at 0
    // and 100, and m_spool_size becomes 140.
    const DeflatedChapter deflated{m_spool_size, chapter.bytes.size(), chapter.size, chapter.crc};
    m_spool_size += deflated.compressed_size;
    m_deflated.push_back(deflated);
    if (const int error = m_spool_output->write(chapter.bytes)) {
        return failure(m_folder.write_error(error));
    }

    std::string entry = "<li><a href=\"";
    entry.append(chapter_file_name(number));
    // Each optional attribute closes the previous value's quote and opens its own; the quote after
    // the last value comes from the "\">" appended below.
    if (!chapter.address.empty()) entry.append("\" data-source=\"").append(chapter.address);
    if (chapter.failed) entry.append("\" data-failed=\"true");
    entry.append("\">")
        .append(chapter.heading)
        .append("</a></li>\n");
    if (const int error = m_nav_output->write(entry)) return failure(m_folder.write_error(error));
    return {};
}

FileStatus EpubBook::commit(const std::stop_token& stop, const ReplaceCheck& check) {
    // The spool is flushed and closed before write_archive reopens it for reading, and the
    // navigation is finished and closed before libzip reads it from the folder.
    if (const int error = m_spool_output->flush()) return failure(m_folder.write_error(error));
    if (const int error = m_spool.close()) return failure(m_folder.write_error(error));
    // The landmarks mark the title page as one, so that a reader does not take it for a
    // chapter (book_source.h), and show where the chapters begin.
    std::string tail =
        "</ol>\n</nav>\n<nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"\">\n"
        "<h2>导航</h2>\n<ol>\n<li><a epub:type=\"titlepage\" href=\"";
    tail.append(kTitlePageName).append("\">").append(m_title).append("</a></li>\n");
    // With no chapters there is no first chapter file to point at, so the bodymatter landmark is
    // left out.
    if (m_chapters > 0) {
        tail.append("<li><a epub:type=\"bodymatter\" href=\"")
            .append(chapter_file_name(1))
            .append("\">正文</a></li>\n");
    }
    tail.append("</ol>\n</nav>\n").append(kDocumentTail);
    if (const int error = m_nav_output->write(tail)) return failure(m_folder.write_error(error));
    if (const int error = m_nav_output->flush()) return failure(m_folder.write_error(error));
    if (const int error = m_nav.close()) return failure(m_folder.write_error(error));
    // The package is written after the navigation and before the archive, which reads both files
    // from the folder.
    if (FileStatus status = write_package(); !status) return status;
    if (FileStatus status = write_archive(stop); !status) return status;
    return m_folder.commit_file(kArchiveName, stop, check);
}

FileStatus EpubBook::write_package() {
    base::FileDescriptor file;
    if (FileStatus status = m_folder.open_file(kPackageName, file); !status) return status;
    // The manifest and spine of a long book run to megabytes: written in pieces.
    base::BufferedWriter output(file);
    // Appends go straight into the writer's pending buffer, and write_if_full after each item
    // writes it out, so memory stays bounded however many chapters there are.
    std::string& buffer = output.pending();
    buffer.append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
        "unique-identifier=\"book-id\" xml:lang=\"zh\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n");
    buffer.append("<dc:identifier id=\"book-id\">")
        .append(m_identifier)
        .append("</dc:identifier>\n");
    buffer.append("<dc:title>").append(m_title).append("</dc:title>\n");
    // Empty Dublin Core elements are not allowed; a missing author or genre is left out.
    if (!m_author.empty()) buffer.append("<dc:creator>").append(m_author).append("</dc:creator>\n");
    if (!m_genre.empty()) buffer.append("<dc:subject>").append(m_genre).append("</dc:subject>\n");
    if (!m_source.empty()) buffer.append("<dc:source>").append(m_source).append("</dc:source>\n");
    buffer.append("<dc:language>zh</dc:language>\n");
    buffer.append("<meta property=\"dcterms:modified\">").append(utc_now()).append("</meta>\n");
    buffer.append("<meta name=\"generator\" content=\"").append(kGeneratorName).append("\"/>\n");
    buffer.append(
        "</metadata>\n<manifest>\n"
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
        "properties=\"nav\"/>\n"
        "<item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n"
        "<item id=\"title-page\" href=\"title.xhtml\" media-type=\"application/xhtml+xml\"/>\n");
    for (int number = 1; number <= m_chapters; ++number) {
        buffer.append("<item id=\"")
            .append(chapter_id(number))
            .append("\" href=\"")
            .append(chapter_file_name(number))
            .append("\" media-type=\"application/xhtml+xml\"/>\n");
        if (const int error = output.write_if_full()) return failure(m_folder.write_error(error));
    }
    // The reading order is the title page, then chapters 1 to m_chapters.
    buffer.append("</manifest>\n<spine>\n<itemref idref=\"title-page\"/>\n");
    for (int number = 1; number <= m_chapters; ++number) {
        buffer.append("<itemref idref=\"").append(chapter_id(number)).append("\"/>\n");
        if (const int error = output.write_if_full()) return failure(m_folder.write_error(error));
    }
    buffer.append("</spine>\n</package>\n");
    if (const int error = output.flush()) return failure(m_folder.write_error(error));
    if (const int error = file.close()) return failure(m_folder.write_error(error));
    return {};
}

// The archive is built in a single zip_close call: every entry added below is only a source, read
// when zip_close writes the archive through `output`.
FileStatus EpubBook::write_archive(const std::stop_token& stop) {
    std::string reason;
    const auto failed = [&](std::string_view why) {
        return failure(FileError::cannot_write(m_folder.target(), why));
    };
    // Stays until zip_close has copied every chapter from it.
    ChapterSpool spool;
    if (FileStatus status = spool.open(m_folder.path() / kSpoolName); !status) return status;
    base::FileDescriptor output;
    if (FileStatus status = m_folder.open_file(kArchiveName, output); !status) return status;
    // Stays open until zip_close has written the archive through it.
    ZipArchive archive = open_archive(output.get(), reason);
    if (!archive) return failed(reason);
    zip_t* zip = archive.get();
    // libzip asks now and then while it writes the archive; a stop ends zip_close there.
    zip_register_cancel_callback_with_state(
        zip,
        [](zip_t*, void* token) {
            // A return of 1 makes zip_close stop and fail; the stop token is passed in as the
            // callback's state.
            return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0;
        },
        nullptr, const_cast<std::stop_token*>(&stop));

    // The package and navigation documents of a long book run to megabytes: deflated by
    // libzip at the chapters' level, not zlib's default, which took 35 ms against 14 for
    // the 3 MB of a book of 20,000 chapters and came out no smaller.
    const auto add_file = [&](std::string_view name) {
        // Files already written to the folder go under OEBPS/ and are deflated at
        // kChapterCompressionLevel.
        const std::filesystem::path path = m_folder.path() / name;
        const zip_int64_t index = add_entry(zip, std::string(kContentFolder).append(name),
                                            zip_source_file(zip, path.c_str(), 0, -1));
        return index >= 0 &&
               zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                        kChapterCompressionLevel) == 0;
    };
    const auto add_text = [&](std::string_view entry, std::string_view text) {
        return add_entry(zip, entry, zip_source_buffer(zip, text.data(), text.size(), 0));
    };

    // The mimetype comes first and stored, so that its bytes sit at a fixed offset.
    const zip_int64_t mimetype = add_text("mimetype", kMimetype);
    if (mimetype < 0 ||
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(mimetype), ZIP_CM_STORE, 0) != 0) {
        return failed(zip_reason(zip));
    }
    if (add_text("META-INF/container.xml", kContainer) < 0) return failed(zip_reason(zip));
    for (const std::string_view name : {kPackageName, kNavName, kStyleName, kTitlePageName}) {
        if (!add_file(name)) return failed(zip_reason(zip));
    }
    // Entry numbers are counted in m_deflated's order, which is the order add_prepared numbered
    // them in, so file c0000n holds chapter n.
    int number = 0;
    for (const DeflatedChapter& chapter : m_deflated) {
        const std::string entry = std::string(kContentFolder).append(chapter_file_name(++number));
        if (add_entry(zip, entry, spool.source(zip, chapter)) < 0) {
            return failed(zip_reason(zip));
        }
    }
    if (zip_close(zip) != 0) {
        // A failure while a stop is requested is reported as kCancelled instead of libzip's own
        // reason.
        return failed(stop.stop_requested() ? std::string(kCancelled) : zip_reason(zip));
    }
    // On success zip_close has freed the archive, so ZipDiscard must not see it; on failure the
    // archive is still owned here and is discarded on return.
    archive.release();  // zip_close freed it
    // The output descriptor is closed only after zip_close has finished writing through it.
    if (const int error = output.close()) return failure(m_folder.write_error(error));
    return {};
}

}  // namespace vardelle::book
