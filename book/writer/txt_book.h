#pragma once
// A book as a plain text file, in the layout described in book_file.h.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/buffered_writer.h"
#include "book/writer/book_file.h"
#include "book/writer/part_file.h"

namespace vardelle::book {

class TxtBook {
public:
    enum class Encoding { utf8, gbk };

    explicit TxtBook(Encoding encoding) : m_encoding(encoding) {}

    // Creates the temporary file beside `target` and writes the header lines.
    FileStatus open(const std::filesystem::path& target, const BookHeader& header);

    // A chapter's lines in `encoding`, on any thread (see BookFile::prepare_chapter).
    static PreparedChapter prepare(Encoding encoding, int number, std::string_view name,
                                   std::string_view text);
    FileStatus add_prepared(const PreparedChapter& chapter);
    // The address goes nowhere: a TXT finds its chapters by name.
    FileStatus add_failed_chapter(std::string_view name, std::string_view address);
    FileStatus commit(const std::stop_token& stop, const ReplaceCheck& check);

private:
    // Writes GBK `text` in the file's encoding.
    FileStatus write(std::string_view text);

    Encoding m_encoding;
    PartFile m_file;
    std::optional<base::BufferedWriter> m_output;  // on m_file, once open
    std::string m_failed_line;
};

}  // namespace vardelle::book
