#pragma once
// What the benchmarks' child processes share: their environment, their resident memory, a
// line on standard output once a window has first been painted, and the bare window itself.

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>
#include <cstdio>
#include <iterator>
#include <string>

#include "tools/process_memory/process_memory.h"

namespace vardelle::bench {

using process_memory::resident_kib;

// A child's environment: this process's, on the offscreen platform unless one is named.
inline QProcessEnvironment child_environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains("QT_QPA_PLATFORM"))
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

// Runs this program once per format with "--format <index>", each in a fresh process so
// that one format's caches and heap do not flatter the next; false once one fails.
template <typename Format, std::size_t count>
bool measure_each_format_apart(const Format (&formats)[count]) {
    for (std::size_t format = 0; format < count; ++format) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--format"), QString::number(format)});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "measuring %s failed\n", formats[format].name);
            return false;
        }
    }
    return true;
}

// Prints "shown <KiB>" once `window` has been painted for the first time (only notes it
// when `print` is false).
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window, bool print = true) : m_print(print) {
        window.installEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            if (!m_print) return false;
            std::printf("shown %ld\n", resident_kib());
            std::fflush(stdout);
        }
        return false;
    }

private:
    bool m_print;
};

// Shows a bare window of the program's size, with one label of Chinese text when asked
// (so the font system starts as in any window that shows text), until it is painted.
inline int show_bare_window(int argc, char** argv, bool with_text) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(690, 421);
    if (with_text) new QLabel(QString::fromUtf8("关键词："), &window);
    FirstPaint paint(window);
    window.show();
    while (!paint.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return 0;
}

}  // namespace vardelle::bench
