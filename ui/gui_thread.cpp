#include "ui/gui_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <thread>

namespace vardelle::ui {

void run_on_gui_thread(const std::function<void()>& call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    if (QThread::currentThread() == application->thread()) {
        call();
        return;
    }
    // The application object lives until every worker has been joined, so the call is
    // either carried out or, when its event is discarded, the worker is released anyway.
    QMetaObject::invokeMethod(
        application, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void wait_while_serving_workers(const std::function<void()>& blocking) {
    QEventLoop loop;
    std::thread waiter([&] {
        blocking();
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    waiter.join();
}

bool serve_events_until(const std::function<bool()>& done, int timeout_ms) {
    // A timer wakes the wait at least every millisecond.
    QTimer wake;
    wake.start(1);
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace vardelle::ui
