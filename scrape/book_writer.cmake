# Whole-book files: TXT, and EPUB put together by libzip from chapters compressed by zlib,
# its identifier hashed by OpenSSL.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
target_sources(vardelle_scrape PRIVATE
  book_writer.cpp
  book_file_name.cpp
  txt_book.cpp
  epub_book.cpp
  deflated_chapter.cpp
  xml_text.cpp
  part_file.cpp
  part_folder.cpp
  file_descriptor.cpp
  write_status.cpp
)
target_link_libraries(vardelle_scrape PRIVATE PkgConfig::LIBZIP ZLIB::ZLIB OpenSSL::Crypto)
