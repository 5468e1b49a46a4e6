#pragma once
// Where libzip writes a new archive: an open file, written in large pieces.
//
// For each entry libzip writes the local header, copies the data, goes back to write the
// header again with the sizes and returns to the end. Through libzip's own file output
// each of those steps is a system call or two (about seven an entry, a second of system
// time for a book of 20,000 chapters on these machines). Here the bytes gather in memory
// and go to the file a megabyte at a time; going back into what is still in memory costs
// nothing.

#include <zip.h>

#include <cstdint>
#include <string>

namespace vardelle::book {

class ArchiveOutput {
public:
    // A libzip source that writes a new archive to `fd` (open for writing, empty), which
    // must stay open until zip_close has returned; nothing, with the reason in `error`,
    // when libzip could not make one. The source owns its output.
    static zip_source_t* create_source(int fd, zip_error_t* error);

    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

private:
    static constexpr std::size_t kPieceSize = 1024 * 1024;

    explicit ArchiveOutput(int fd);
    ~ArchiveOutput();

    // libzip's callback for every command the source takes.
    static zip_int64_t command(void* state, void* data, zip_uint64_t length,
                               zip_source_cmd_t command);
    zip_int64_t write(const void* data, zip_uint64_t length);
    zip_int64_t seek(void* data, zip_uint64_t length);
    // Writes what is gathered to the file; false with the reason set when that fails.
    bool flush();
    zip_int64_t failed(int zip_error, int system_error);

    int m_fd;
    std::string m_piece;  // the file's bytes from m_piece_start on, not yet written
    std::uint64_t m_piece_start = 0;
    std::uint64_t m_position = 0;  // where the next write goes
    std::uint64_t m_size = 0;      // of the archive so far
    zip_error_t m_error;
};

}  // namespace vardelle::book
