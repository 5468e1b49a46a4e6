/*
 * Converts between GBK bytes and QString through the code page 936 routines, with UTF-16 in
 * between.
 */
#include "ui/qt_text.h"

#include "text/codepage.h"

namespace vardelle::ui {

QString to_qstring(std::string_view gbk) {
    const std::u16string utf16 = text::cp936_to_utf16(gbk);
    return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

std::string to_gbk(const QString& text) {
    // The QString's UTF-16 units are passed as a view, without copying them.
    return text::utf16_to_cp936(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                    static_cast<std::size_t>(text.size())));
}

}  // namespace vardelle::ui
