#pragma once
// Output to a file gathered into large writes: writing a book piece by piece, three small
// writes a chapter cost more system time than everything else the writer does.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"

namespace vardelle::base {

class BufferedWriter {
public:
    static constexpr std::size_t kDefaultCapacity = 64 * 1024;

    // Writes to `file`, which must outlive the writer.
    explicit BufferedWriter(FileDescriptor& file, std::size_t capacity = kDefaultCapacity);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    // Appends `bytes`; a run at least as long as the buffer goes to the file as it is, never
    // copied. 0 or the errno of the write that failed.
    int write(std::string_view bytes);
    // The bytes not yet written, for text that is best produced in place (a conversion);
    // call write_if_full() after appending.
    std::string& pending() { return m_pending; }
    int write_if_full();
    // Writes out everything pending. 0 or the errno of the write that failed.
    int flush();

private:
    FileDescriptor& m_file;
    std::size_t m_capacity;
    std::string m_pending;
};

}  // namespace vardelle::base
