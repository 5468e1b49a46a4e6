#pragma once
// The Qt side of the worker design (worker/worker.h): how a worker's window calls reach
// the thread a window lives on, and serving that thread's events from outside the event
// loop.

#include <QObject>
#include <functional>
#include <memory>

#include "worker/worker.h"

namespace vardelle::ui {

// Calls for `window`, posted to the thread it lives on. The window closes them when it
// is about to be destroyed; a call still queued for it then never runs.
std::unique_ptr<worker::WindowCalls> window_calls_for(QObject& window);

// Serves the GUI thread's events until `done` holds or `timeout_ms` has passed; true when
// it holds. For code that drives the windows from outside the event loop (tests, tools):
// it never sleeps, so workers' window calls are carried out at once, and windows closed
// meanwhile are deleted as the program's own event loop would delete them.
bool serve_events_until(const std::function<bool()>& done, int timeout_ms);

}  // namespace vardelle::ui
