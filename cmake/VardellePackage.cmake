# The Debian package (scripts/package): everything `cmake --install` puts in place, under
# /usr, with the shared libraries it needs found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardelle-reader)
set(CPACK_PACKAGE_VENDOR "The Vardelle Reader developers")
# A reserved domain: the project has no mail address of its own yet.
set(CPACK_PACKAGE_CONTACT "The Vardelle Reader developers <reader@vardelle.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, read and download web novels")
# Lines of the control file's description are kept short, as Debian asks.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Vardelle Reader finds novels on the Vardelle novel site by keyword, opens"
  "a book's details with its chapter list and shows a chapter cleaned of"
  "markup in a reader whose colour and font size can be changed. Whole books"
  "download as UTF-8 or GBK text or as EPUB."
  "The vardelle-demo launcher runs the program against a built-in sample site.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a CJK font every Chinese character of the windows shows as a box.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
include(CPack)
