#pragma once
// The Qt side of the worker design (worker/worker.h): how a worker's window calls reach
// the thread a window lives on.

#include <QObject>
#include <functional>
#include <memory>

#include "worker/worker.h"

namespace vardelle::ui {

// Calls for `window`, posted to the thread it lives on. The window closes them when it
// is about to be destroyed; a call still queued for it then never runs.
std::unique_ptr<worker::WindowCalls> window_calls_for(QObject& window);

}  // namespace vardelle::ui
