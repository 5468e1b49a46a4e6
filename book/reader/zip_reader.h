#pragma once
// The entries of a ZIP archive read by libzip, for a book file from anywhere: nothing is
// taken on trust. An entry is inflated in pieces and never past the size the caller
// allows, whatever its header declares; libzip checks its CRC and size as it goes (a
// chapter inflated whole, inflate_whole, only where its data bear out what the header
// says). Entry names are only looked up in the archive, never used as paths on disk.

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/expected.h"
#include "book/common/copied_chapter.h"
#include "book/reader/book_source.h"
#include "book/reader/file_zip_source.h"
#include "book/reader/readable_file.h"

namespace vardelle::book {

class ZipReader {
public:
    // The archive in `file`: not_found, no_permission, not_a_book (a folder, an empty file,
    // not a ZIP), damaged_archive (a ZIP whose directory is cut off or lies) or read_failed.
    static base::Expected<ZipReader, OpenError> open(const std::filesystem::path& file);
    // The archive in `file`, opened already (open_readable_file); `name` names it in errors.
    static base::Expected<ZipReader, OpenError> open(ReadableFile file,
                                                     const std::filesystem::path& name);
    // The archive held in `bytes`; `file` only names it in errors.
    static base::Expected<ZipReader, OpenError> open_in_memory(std::string bytes,
                                                               const std::filesystem::path& file);

    // The index of the entry named `name`; when no name matches exactly, one that differs
    // only in ASCII letter case (books made on Windows link "Text/Ch1.xhtml" to
    // "text/ch1.xhtml").
    std::optional<zip_uint64_t> find(std::string_view name);

    enum class Overflow { fail, cut };
    // The bytes of entry `index`, at most `max_bytes`: an entry holding more gives too_large
    // (Overflow::fail) or its first `max_bytes` (Overflow::cut). A CRC or size that does
    // not match, a compression libzip cannot undo or an encrypted entry give
    // damaged_archive; a failing read read_failed.
    base::Expected<std::string, OpenError> read(zip_uint64_t index, std::size_t max_bytes,
                                                Overflow overflow = Overflow::fail);

    // Entry `index` still deflated, with its size and CRC, to be copied into another archive
    // unchanged: not_a_book when it is not deflated, too_large past `max_bytes`.
    base::Expected<CopiedChapter, OpenError> read_deflated(zip_uint64_t index,
                                                          std::size_t max_bytes);

    // The document of an entry read still deflated (read_deflated), inflated at once by
    // libdeflate when its data inflate to just the size and CRC the archive declares, at
    // most kWholeInflateBytes; nothing otherwise (read() then says what is wrong). Needs
    // no archive, so threads inflate at once what they took in turn.
    static std::optional<std::string> inflate_whole(const CopiedChapter& deflated);
    static constexpr std::size_t kWholeInflateBytes = 4 * 1024 * 1024;

    const std::filesystem::path& file() const { return m_file; }

private:
    struct FileClose {
        void operator()(zip_file_t* file) const { zip_fclose(file); }
    };
    // Reads the open entry `file` (named `entry` in errors) as read() does.
    base::Expected<std::string, OpenError> read_open(zip_file_t& file, const std::string& entry,
                                                     std::size_t guess, std::size_t max_bytes,
                                                     Overflow overflow);

    struct Discard {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };

    ZipReader(std::filesystem::path file, std::unique_ptr<std::string> bytes,
              std::unique_ptr<FileZipSource> source, zip_t* archive);
    OpenError error(OpenError::Kind kind, std::string detail) const;

    std::filesystem::path m_file;
    // What the archive is read from, the bytes in memory or the file; before m_zip.
    std::unique_ptr<std::string> m_bytes;
    std::unique_ptr<FileZipSource> m_source;
    std::unique_ptr<zip_t, Discard> m_zip;
    // Entry names in lower case, made on the first name that does not match exactly.
    std::optional<std::unordered_map<std::string, zip_uint64_t>> m_folded_names;
    std::string m_looked_up;  // the name find() asks libzip for, NUL-terminated
};

}  // namespace vardelle::book
