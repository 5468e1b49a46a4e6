#include "ui/window_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace vardelle::ui {
namespace {
constexpr int kFrameSide = 3;
constexpr int kTitleBarAndFrame = 28;
}  // namespace

QFont chinese_font(int pixel_height) {
    // The default face: fontconfig supplies the simplified-Chinese glyphs from the CJK
    // font by fallback. Naming the CJK face outright, or listing the installed fonts to
    // find it, costs more start-up time and memory than the fallback does.
    QFont font = QApplication::font();
    font.setPixelSize(pixel_height);
    font.setWeight(QFont::Normal);
    return font;
}

QFont in_chinese_face(QFont font) {
    // The face the fallback already picks for Chinese glyphs: asked of the font
    // machinery, not by listing the installed fonts.
    const QString face = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese).familyName();
    if (!face.isEmpty()) font.setFamily(face);
    return font;
}

void fix_window_frame(QWidget& window, QSize outer_size) {
    const QSize client(outer_size.width() - 2 * kFrameSide,
                       outer_size.height() - kTitleBarAndFrame);
    window.setFixedSize(client);
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, client,
                                               screen->availableGeometry()));
    }
}

QLabel* add_label(QWidget* parent, const char* name, const char* text, QRect place) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(place);
    return label;
}

}  // namespace vardelle::ui
