#pragma once
// A book as a plain text file, in the layout described in book_writer.h.

#include <filesystem>
#include <string>
#include <string_view>

#include "scrape/book_sink.h"
#include "scrape/book_writer.h"
#include "scrape/part_file.h"

namespace vardelle::scrape {

class TxtBook : public BookSink {
public:
    enum class Encoding { utf8, gbk };

    explicit TxtBook(Encoding encoding) : m_encoding(encoding) {}

    // Creates the temporary file beside `target` and writes the header lines.
    WriteStatus open(const std::filesystem::path& target, const BookHeader& header);

    WriteStatus add_chapter(std::string_view name, std::string_view text) override;
    WriteStatus add_failed_chapter(std::string_view name) override;
    WriteStatus commit() override;

private:
    // Writes GBK `text` in the file's encoding, through m_pending.
    WriteStatus write(std::string_view text);
    WriteStatus flush();

    Encoding m_encoding;
    PartFile m_file;
    std::string m_pending;  // written, in the file's encoding, not yet in the file
    std::string m_failed_line;
};

}  // namespace vardelle::scrape
