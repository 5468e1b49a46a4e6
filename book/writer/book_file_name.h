#pragma once
// The file name proposed for a downloaded book.

#include <string>
#include <string_view>

#include "book/common/book_format.h"

namespace vardelle::book {

// ".txt" for both TXT formats, ".epub".
std::string_view book_file_extension(BookFormat format);

// A file name made from the book's title (UTF-8, as the save dialog shows it), with the
// format's extension. Characters that some system does not allow in a name (/ \ : * ? " <
// > |, NUL and the other control characters) each become "_"; spaces, ideographic spaces
// and dots go from both ends (a leading dot would hide the file, a trailing one is dropped
// by Windows); the title part is cut to at most 200 bytes at a character boundary, leaving
// room for the extension and the writer's temporary name. An empty result becomes
// "未命名", so the name is never empty, "." or "..".
std::string book_file_name(std::string_view title_utf8, BookFormat format);

}  // namespace vardelle::book
