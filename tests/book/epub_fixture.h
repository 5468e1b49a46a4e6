#pragma once
// EPUBs made at test time: the fixture folders under data/epub zipped, and archives put
// together entry by entry, hostile ones among them (an entry that inflates to gigabytes,
// sizes and CRCs that lie).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/writer/deflated_chapter.h"

namespace vardelle::book::test_support {

struct ZipEntry {
    std::string name;
    std::string bytes;
    // Set: `bytes` is a raw deflate stream, stored as it is, and these are the size and CRC
    // the archive declares for it (true or not).
    std::optional<DeflatedChapter> deflated;
};

// Writes a ZIP of `entries` in order ("mimetype" stored, the rest deflated); "" or libzip's
// reason.
std::string write_zip(const std::filesystem::path& target, const std::vector<ZipEntry>& entries);

// The files under `folder`, named by their path inside it: "mimetype" first, the rest in
// name order.
std::vector<ZipEntry> folder_entries(const std::filesystem::path& folder);

// A fixture folder of data/epub by name.
std::filesystem::path fixture_folder(std::string_view name);

// An EPUB 3 without a navigation document, its documents in the spine in order:
// "mimetype", "META-INF/container.xml", "OEBPS/content.opf", then each document as
// "OEBPS/<name>".
struct Document {
    std::string name;
    std::string xhtml;
};
std::vector<ZipEntry> plain_epub(const std::vector<Document>& documents);

// An XHTML document with `body` as its body.
std::string xhtml(std::string_view body);

// A raw deflate stream of `size` zero bytes, made of one compressed mebibyte repeated: a
// few kilobytes per gigabyte, made at once. As a ZipEntry named `name`, size and CRC
// true.
ZipEntry zero_bomb(std::string name, std::uint64_t size);

// An entry deflated here, declaring `declared_size` and `declared_crc` (the true ones
// when not given).
ZipEntry deflated_entry(std::string name, std::string_view bytes,
                        std::optional<std::uint64_t> declared_size = std::nullopt,
                        std::optional<std::uint32_t> declared_crc = std::nullopt);

}  // namespace vardelle::book::test_support
