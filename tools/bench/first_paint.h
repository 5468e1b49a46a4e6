#pragma once
// What the start-up benchmark's child processes share: their resident memory, and a
// line on standard output once a window has first been painted.

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <string>

namespace vardelle::bench {

inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Prints "shown <KiB>" once `window` has been painted for the first time.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) { window.installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            std::printf("shown %ld\n", resident_kib());
            std::fflush(stdout);
        }
        return false;
    }
};

}  // namespace vardelle::bench
