#pragma once
// A ZIP archive's file as libzip reads it: by pread, through a block read ahead. libzip's
// own file source seeks and reads twice per entry (its local header, then its data), two
// system calls each; a book's chapters lie one after another in the file, so a block
// serves many of them with one.

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>

#include "book/reader/readable_file.h"

namespace vardelle::book {

class FileZipSource {
public:
    // Bytes read at once when what is asked for is not in the block.
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    explicit FileZipSource(ReadableFile file);
    ~FileZipSource();
    FileZipSource(const FileZipSource&) = delete;
    FileZipSource& operator=(const FileZipSource&) = delete;

    // A libzip source reading the file through this object, which must outlive the
    // archive opened from it; null, with the reason in `error`, when libzip cannot make one.
    zip_source_t* make_source(zip_error_t* error);

private:
    static zip_int64_t call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t read(char* into, zip_uint64_t length);

    ReadableFile m_file;
    std::uint64_t m_position = 0;
    std::unique_ptr<char[]> m_block;
    std::uint64_t m_block_begin = 0;
    std::size_t m_block_size = 0;  // bytes of the file the block holds
    zip_error_t m_error;
};

}  // namespace vardelle::book
