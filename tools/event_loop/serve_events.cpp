/*
 * Runs the GUI thread's events round after round until the caller's condition holds or the
 * deadline passes, and deletes deferred deletions after each round.
 */
#include "tools/event_loop/serve_events.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace vardelle::event_loop {

bool serve_events_until(const std::function<bool()>& done, int timeout_ms) {
    // A timer wakes the wait at least every millisecond.
    QTimer wake;
    wake.start(1);
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // processEvents alone does not carry out DeferredDelete events, so windows closed with
        // deleteLater are deleted here, as a running event loop would delete them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace vardelle::event_loop
