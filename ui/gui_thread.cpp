#include "ui/gui_thread.h"

#include <QMetaObject>
#include <QThread>

namespace vardelle::ui {
namespace {

class QtWindowThread : public worker::WindowThread {
public:
    explicit QtWindowThread(QObject& window) : m_window(&window), m_thread(window.thread()) {}

    bool is_current() const override { return QThread::currentThread() == m_thread; }

    void post(std::function<void()> task) override {
        // Bound to the window: Qt drops the task if the window is destroyed first.
        QMetaObject::invokeMethod(m_window, std::move(task), Qt::QueuedConnection);
    }

private:
    QObject* m_window;
    QThread* m_thread;
};

}  // namespace

std::unique_ptr<worker::WindowCalls> window_calls_for(QObject& window) {
    return std::make_unique<worker::WindowCalls>(std::make_unique<QtWindowThread>(window));
}

}  // namespace vardelle::ui
