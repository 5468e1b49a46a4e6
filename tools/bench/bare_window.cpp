// A bare Qt window in an executable of its own that links nothing but Qt Widgets: the
// start-up benchmark's baseline. With --text it shows one label of Chinese text, so the
// font system starts as in any window that shows text.

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

#include "tools/bench/first_paint.h"

int main(int argc, char** argv) {
    const bool with_text = argc >= 2 && std::strcmp(argv[1], "--text") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(690, 421);
    if (with_text) new QLabel(QString::fromUtf8("关键词："), &window);
    vardelle::bench::FirstPaint paint(window);
    window.show();
    while (!paint.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return 0;
}
