#include "book/reader/zip_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_descriptor.h"
#include "text/gbk_text.h"

namespace vardelle::book {
namespace {

using Kind = OpenError::Kind;

// The piece read from an entry at a time: memory grows with what the entry really holds,
// not with what its header says.
constexpr std::size_t kReadPiece = 64 * 1024;

Kind kind_of_zip_error(int code) {
    switch (code) {
        case ZIP_ER_NOENT:
            return Kind::not_found;
        case ZIP_ER_NOZIP:
            return Kind::not_a_book;
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
        case ZIP_ER_CLOSE:
            return Kind::read_failed;
        case ZIP_ER_MEMORY:
            return Kind::too_large;
        default:  // INCONS, CRC, ZLIB, COMPNOTSUPP, NOPASSWD, EOF, …
            return Kind::damaged_archive;
    }
}

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

ZipReader::ZipReader(std::filesystem::path file, std::unique_ptr<std::string> bytes,
                     std::unique_ptr<FileZipSource> source, zip_t* archive)
    : m_file(std::move(file)),
      m_bytes(std::move(bytes)),
      m_source(std::move(source)),
      m_zip(archive) {}

OpenError ZipReader::error(Kind kind, std::string detail) const {
    return OpenError{kind, m_file, std::move(detail)};
}

base::Expected<ZipReader, OpenError> ZipReader::open(const std::filesystem::path& file) {
    base::Expected<ReadableFile, OpenError> opened = open_readable_file(file);
    if (!opened) return base::unexpected(std::move(opened.error()));
    return open(std::move(*opened), file);
}

base::Expected<ZipReader, OpenError> ZipReader::open(ReadableFile readable,
                                                     const std::filesystem::path& file) {
    const auto failure = [&](Kind kind, std::string detail) {
        return base::unexpected(OpenError{kind, file, std::move(detail)});
    };
    if (readable.size == 0) return failure(Kind::not_a_book, "the file is empty");
    // The start of the file, to tell a damaged book from something else should libzip
    // refuse it.
    char start[4] = {};
    const base::Expected<std::size_t, int> got =
        readable.descriptor.read_at(0, start, sizeof start);
    const bool starts_as_zip =
        got && *got == sizeof start && std::memcmp(start, "PK\x03\x04", sizeof start) == 0;

    auto file_source = std::make_unique<FileZipSource>(std::move(readable));
    zip_error_t error;
    zip_error_init(&error);
    const auto refused = [&] {
        std::string detail = zip_error_text(&error);
        Kind kind = kind_of_zip_error(zip_error_code_zip(&error));
        zip_error_fini(&error);
        // A file that starts as a ZIP but has lost its directory (cut off in a download)
        // is a damaged book rather than something else.
        if (kind == Kind::not_a_book && starts_as_zip) kind = Kind::damaged_archive;
        return failure(kind, std::move(detail));
    };
    zip_source_t* source = file_source->make_source(&error);
    if (source == nullptr) return refused();
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        return refused();
    }
    zip_error_fini(&error);
    return ZipReader(file, nullptr, std::move(file_source), archive);
}

base::Expected<ZipReader, OpenError> ZipReader::open_in_memory(std::string bytes,
                                                               const std::filesystem::path& file) {
    const auto failure = [&](zip_error_t* error) {
        OpenError reason{kind_of_zip_error(zip_error_code_zip(error)), file, zip_error_text(error)};
        zip_error_fini(error);
        return base::unexpected(std::move(reason));
    };
    if (bytes.empty())
        return base::unexpected(OpenError{Kind::not_a_book, file, "the file is empty"});
    auto held = std::make_unique<std::string>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(held->data(), held->size(), 0, &error);
    if (source == nullptr) return failure(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        return failure(&error);
    }
    zip_error_fini(&error);
    return ZipReader(file, std::move(held), nullptr, archive);
}

std::optional<zip_uint64_t> ZipReader::find(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // One buffer for every lookup: a book's open asks for each of its documents.
    m_looked_up.assign(name);
    const zip_int64_t exact = zip_name_locate(m_zip.get(), m_looked_up.c_str(), 0);
    if (exact >= 0) return static_cast<zip_uint64_t>(exact);
    // libzip looks names up ignoring case one entry after another; a map answers at once
    // when many links of a book differ in case.
    if (!m_folded_names) {
        m_folded_names.emplace();
        const zip_int64_t count = zip_get_num_entries(m_zip.get(), 0);
        for (zip_int64_t index = 0; index < count; ++index) {
            const char* entry = zip_get_name(m_zip.get(), static_cast<zip_uint64_t>(index), 0);
            if (entry != nullptr) {
                m_folded_names->emplace(text::ascii_lower(entry), static_cast<zip_uint64_t>(index));
            }
        }
    }
    const auto found = m_folded_names->find(text::ascii_lower(name));
    if (found == m_folded_names->end()) return std::nullopt;
    return found->second;
}

base::Expected<std::string, OpenError> ZipReader::read(zip_uint64_t index, std::size_t max_bytes,
                                                       Overflow overflow) {
    const char* name = zip_get_name(m_zip.get(), index, 0);
    const std::string entry = name == nullptr ? "entry " + std::to_string(index) : name;
    const auto zip_failure = [&](zip_error_t* zip_error) {
        return base::unexpected(error(kind_of_zip_error(zip_error_code_zip(zip_error)),
                                      entry + ": " + zip_error_text(zip_error)));
    };
    const std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(m_zip.get(), index, 0));
    if (!file) return zip_failure(zip_get_error(m_zip.get()));
    zip_stat_t stat;
    // The declared size only as a first guess, and never more than one piece ahead.
    const std::size_t guess = zip_stat_index(m_zip.get(), index, 0, &stat) == 0 &&
                                      (stat.valid & ZIP_STAT_SIZE)
                                  ? static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, kReadPiece))
                                  : 0;
    return read_open(*file, entry, guess, max_bytes, overflow);
}

base::Expected<std::string, OpenError> ZipReader::read_open(zip_file_t& file,
                                                            const std::string& entry,
                                                            std::size_t guess,
                                                            std::size_t max_bytes,
                                                            Overflow overflow) {
    std::string bytes;
    // One byte past the limit tells an entry that holds more.
    const std::size_t wanted = overflow == Overflow::fail ? max_bytes + 1 : max_bytes;
    // The declared size and a byte more first, which an honest entry does not fill; then
    // a byte to see its end, or pieces while it goes on. Each piece is zeroed before it is
    // read into, so none is much larger than what comes.
    std::size_t next_piece = guess > 0 ? guess + 1 : kReadPiece;
    while (bytes.size() < wanted) {
        const std::size_t had = bytes.size();
        const std::size_t piece = std::min(next_piece, wanted - had);
        bytes.resize(had + piece);
        const zip_int64_t got = zip_fread(&file, bytes.data() + had, piece);
        if (got < 0) {
            zip_error_t* zip_error = zip_file_get_error(&file);
            return base::unexpected(error(kind_of_zip_error(zip_error_code_zip(zip_error)),
                                          entry + ": " + zip_error_text(zip_error)));
        }
        bytes.resize(had + static_cast<std::size_t>(got));
        if (got == 0) break;
        next_piece = static_cast<std::size_t>(got) < piece ? 1 : kReadPiece;
    }
    if (bytes.size() > max_bytes) {
        return base::unexpected(error(
            Kind::too_large, entry + ": holds more than " + std::to_string(max_bytes) + " bytes"));
    }
    return bytes;
}

base::Expected<CopiedChapter, OpenError> ZipReader::read_deflated(zip_uint64_t index,
                                                                  std::size_t max_bytes) {
    const char* name = zip_get_name(m_zip.get(), index, 0);
    const std::string entry = name == nullptr ? "entry " + std::to_string(index) : name;
    zip_stat_t stat;
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if (zip_stat_index(m_zip.get(), index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded ||
        stat.comp_method != ZIP_CM_DEFLATE) {
        return base::unexpected(error(Kind::not_a_book, entry + ": not deflated as ours are"));
    }
    if (stat.comp_size > max_bytes) {
        return base::unexpected(error(
            Kind::too_large, entry + ": holds more than " + std::to_string(max_bytes) + " bytes"));
    }
    const std::unique_ptr<zip_file_t, FileClose> file(
        zip_fopen_index(m_zip.get(), index, ZIP_FL_COMPRESSED));
    if (!file) {
        zip_error_t* zip_error = zip_get_error(m_zip.get());
        return base::unexpected(error(kind_of_zip_error(zip_error_code_zip(zip_error)),
                                      entry + ": " + zip_error_text(zip_error)));
    }
    auto bytes = read_open(*file, entry, static_cast<std::size_t>(stat.comp_size),
                           static_cast<std::size_t>(stat.comp_size), Overflow::fail);
    if (!bytes) return base::unexpected(std::move(bytes.error()));
    if (bytes->size() != stat.comp_size) {
        return base::unexpected(error(Kind::damaged_archive, entry + ": shorter than it says"));
    }
    return CopiedChapter{std::move(*bytes), stat.size, stat.crc};
}

std::optional<std::string> ZipReader::inflate_whole(const CopiedChapter& deflated) {
    // Deflate makes at most 1,032 bytes of each byte it holds: a larger size is a lie,
    // told before room is made for it.
    constexpr std::uint64_t kMostPerByte = 1032;
    if (deflated.size > kWholeInflateBytes ||
        deflated.size > deflated.bytes.size() * kMostPerByte + 64) {
        return std::nullopt;
    }
    struct Free {
        void operator()(libdeflate_decompressor* decompressor) const {
            libdeflate_free_decompressor(decompressor);
        }
    };
    // One per thread, as its tables are the decompressor's own.
    thread_local const std::unique_ptr<libdeflate_decompressor, Free> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return std::nullopt;
    std::string document(static_cast<std::size_t>(deflated.size), '\0');
    std::size_t made = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(
        decompressor.get(), deflated.bytes.data(), deflated.bytes.size(), document.data(),
        document.size(), &made);
    if (result != LIBDEFLATE_SUCCESS || made != document.size() ||
        libdeflate_crc32(0, document.data(), document.size()) != deflated.crc) {
        return std::nullopt;
    }
    return document;
}

}  // namespace vardelle::book
