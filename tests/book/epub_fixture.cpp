/*
 * Builds ZIP archives for the book tests. write_zip lays out a list of entries in order; each is
 * either plain bytes that libzip compresses or a raw deflate stream kept as it is. folder_entries,
 * plain_epub and xhtml make such lists. zero_bomb and deflated_entry make pre-deflated entries
 * whose declared size and CRC a test may set. Pre-deflated streams are first written to a spool
 * file that ChapterSpool opens, and libzip takes its sources from that file.
 */
#include "tests/book/epub_fixture.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "book/writer/chapter_spool.h"
#include "tests/book/test_files.h"

namespace vardelle::book::test_support {
namespace fs = std::filesystem;

std::string write_zip(const fs::path& target, const std::vector<ZipEntry>& entries) {
    // Raw deflate streams wait in a spool file that libzip copies from at zip_close, as
    // the EPUB writer's chapters do.
    const TempFolder spool_folder("epub-fixture-spool");
    const fs::path spool_path = spool_folder / "spool";
    std::vector<DeflatedChapter> placed;
    {
        std::ofstream spool_out(spool_path, std::ios::binary);
        // Offsets count only pre-deflated entries, because only they go into the spool: for
        // [mimetype, A deflated to 100 bytes, B deflated to 50], A sits at 0 and B at 100.
        std::uint64_t offset = 0;
        for (const ZipEntry& entry : entries) {
            // An entry kept as plain bytes still gets an empty DeflatedChapter, so placed keeps
            // one slot per entry and placed[i] below matches entries[i].
            DeflatedChapter chapter = entry.deflated.value_or(DeflatedChapter{});
            if (entry.deflated) {
                chapter.offset = offset;
                chapter.compressed_size = entry.bytes.size();
                spool_out.write(entry.bytes.data(),
                                static_cast<std::streamsize>(entry.bytes.size()));
                offset += entry.bytes.size();
            }
            placed.push_back(chapter);
        }
        // The flush is checked before the stream closes at the brace, so a failed write is
        // reported instead of being zipped short.
        if (!spool_out.flush()) return "cannot write the spool file";
    }
    // The spool has to stay open until zip_close, when libzip reads the placed ranges. It is
    // declared before the archive, and every early return below discards the archive first.
    ChapterSpool spool;
    if (const FileStatus opened = spool.open(spool_path); !opened) return opened.error().message();

    int error = 0;
    zip_t* zip = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) return "zip_open failed: " + std::to_string(error);
    // Reads libzip's reason before zip_discard frees the archive that holds it, and drops
    // everything added so far.
    const auto failed = [&] {
        std::string reason = zip_error_strerror(zip_get_error(zip));
        zip_discard(zip);
        return reason;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        // A buffer source with no free flag does not copy the bytes, so entries must outlive
        // zip_close; they do, as the caller's vector.
        zip_source_t* source =
            entry.deflated ? spool.source(zip, placed[i])
                           : zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0);
        if (source == nullptr) return failed();
        const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // When an add fails, libzip leaves the source with the caller, hence the free.
        if (index < 0) {
            zip_source_free(source);
            return failed();
        }
        // EPUB readers expect mimetype to be uncompressed, so it alone is switched to storing.
        if (entry.name == "mimetype" &&
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
            return failed();
        }
    }
    if (zip_close(zip) != 0) return failed();
    return "";
}

std::vector<ZipEntry> folder_entries(const fs::path& folder) {
    std::vector<ZipEntry> entries;
    // Only regular files become entries; folders appear only inside the names, which use forward
    // slashes whatever the platform.
    for (const auto& file : fs::recursive_directory_iterator(folder)) {
        if (!file.is_regular_file()) continue;
        entries.push_back(
            {fs::relative(file.path(), folder).generic_string(), read_file(file.path()), {}});
    }
    std::sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) {
        // mimetype goes first whatever its name: against "META-INF/container.xml" the two flags
        // differ and mimetype wins; otherwise names sort in plain byte order.
        if ((a.name == "mimetype") != (b.name == "mimetype")) return a.name == "mimetype";
        return a.name < b.name;
    });
    return entries;
}

fs::path fixture_folder(std::string_view name) {
    return fs::path(VARDELLE_BOOK_DATA_DIR) / "epub" / name;
}

std::string xhtml(std::string_view body) {
    std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>\n<body>";
    document.append(body).append("</body></html>\n");
    return document;
}

std::vector<ZipEntry> plain_epub(const std::vector<Document>& documents) {
    std::string manifest;
    std::string spine;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        // The ids d0, d1, … tie each manifest item to its spine itemref, so the spine reads the
        // documents in the order given.
        const std::string id = "d" + std::to_string(i);
        manifest += "<item id=\"" + id + "\" href=\"" + documents[i].name +
                    "\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "<itemref idref=\"" + id + "\"/>\n";
    }
    std::vector<ZipEntry> entries = {
        {"mimetype", "application/epub+zip", {}},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"OEBPS/content.opf\" "
         "media-type=\"application/oebps-package+xml\"/></rootfiles></container>\n",
         {}},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
         "version=\"3.0\" unique-identifier=\"id\"><metadata "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Plain</dc:title>"
         "</metadata>\n<manifest>\n" +
             manifest + "</manifest>\n<spine>\n" + spine + "</spine>\n</package>\n",
         {}},
    };
    for (const Document& document : documents) {
        entries.push_back({"OEBPS/" + document.name, document.xhtml, {}});
    }
    return entries;
}

ZipEntry zero_bomb(std::string name, std::uint64_t size) {
    constexpr std::uint64_t kPiece = 1 << 20;
    const std::string zeros(kPiece, '\0');
    z_stream stream{};
    // Negative window bits ask zlib for a raw deflate stream, with no header or trailer, which is
    // the form a ZIP entry holds.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string piece(deflateBound(&stream, kPiece) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = kPiece;
    stream.next_out = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_out = static_cast<uInt>(piece.size());
    // A full flush leaves the stream byte-aligned and forgets what came before, so the
    // compressed mebibyte can follow itself any number of times.
    deflate(&stream, Z_FULL_FLUSH);
    piece.resize(piece.size() - stream.avail_out);
    std::string end(64, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(end.data());
    stream.avail_out = static_cast<uInt>(end.size());
    // One final block, with no input left, closes the stream once after all the repeated pieces.
    deflate(&stream, Z_FINISH);
    end.resize(end.size() - stream.avail_out);
    deflateEnd(&stream);

    // The CRC of the whole is built by combining one mebibyte's CRC once per repeat, never from
    // the zeros themselves: for 3 GiB the loop runs 3072 times, appending the piece and combining
    // each time.
    const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kPiece);
    ZipEntry entry{std::move(name), {}, DeflatedChapter{}};
    uLong crc = 0;
    for (std::uint64_t done = 0; done < size; done += kPiece) {
        entry.bytes += piece;
        crc = done == 0 ? piece_crc : crc32_combine(crc, piece_crc, kPiece);
    }
    entry.bytes += end;
    entry.deflated->size = size / kPiece * kPiece;
    entry.deflated->crc = static_cast<std::uint32_t>(crc);
    return entry;
}

ZipEntry deflated_entry(std::string name, std::string_view bytes,
                        std::optional<std::uint64_t> declared_size,
                        std::optional<std::uint32_t> declared_crc) {
    // The compressor fills in the stream with its true size and CRC; only then are declared values
    // laid over them, so any value not given stays true.
    ChapterCompressor compressor(6);
    ZipEntry entry{std::move(name), {}, DeflatedChapter{}};
    compressor.compress(bytes, entry.bytes, *entry.deflated);
    if (declared_size) entry.deflated->size = *declared_size;
    if (declared_crc) entry.deflated->crc = *declared_crc;
    return entry;
}

}  // namespace vardelle::book::test_support
