// Stands in for the EPUB reader until it is part of the build, so that everything links.
#include "book/book_source.h"

namespace vardelle::book {

base::Expected<std::unique_ptr<BookSource>, OpenError> open_epub(
    const std::filesystem::path& file) {
    return base::unexpected(
        OpenError{OpenError::Kind::not_a_book, file, "EPUB reading is not built yet"});
}

}  // namespace vardelle::book
