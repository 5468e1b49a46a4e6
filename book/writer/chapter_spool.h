#pragma once
// The spool of deflated chapters (deflated_chapter.h) read back while libzip copies them
// into the archive at commit. libzip asks for them in list order, so they are read a large
// piece at a time: one read for each chapter was most of the system time left in a commit
// of 20,000 chapters.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/file_descriptor.h"
#include "book/writer/deflated_chapter.h"
#include "book/common/file_error.h"

namespace vardelle::book {

class ChapterSpool {
public:
    ChapterSpool() = default;
    ChapterSpool(const ChapterSpool&) = delete;
    ChapterSpool& operator=(const ChapterSpool&) = delete;

    // Opens the spool file at `path` for reading.
    FileStatus open(const std::filesystem::path& path);

    // A libzip source of `chapter`'s compressed bytes, read from the spool when zip_close
    // copies them, which libzip takes as deflated already; nothing when libzip could not
    // make one (the archive's error then says why). The spool must stay until zip_close
    // has returned.
    zip_source_t* source(zip_t* archive, const DeflatedChapter& chapter);

    // Copies the `length` bytes at `offset` of the spool to `into`; 0, or the errno of
    // the read that failed (EIO when the spool ends first).
    int read(std::uint64_t offset, std::uint64_t length, char* into);

private:
    static constexpr std::size_t kPieceSize = 256 * 1024;

    base::FileDescriptor m_file;
    std::string m_piece;  // the spool's bytes from m_piece_start on
    std::uint64_t m_piece_start = 0;
};

}  // namespace vardelle::book
