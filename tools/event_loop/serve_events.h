#pragma once
// Driving the windows from outside the event loop, as tests and tools do: serving the GUI
// thread's events until a condition holds.

#include <functional>

namespace vardelle::event_loop {

// Serves the GUI thread's events until `done` holds or `timeout_ms` has passed; true when
// it holds. It never sleeps, so workers' window calls are carried out at once, and
// windows closed meanwhile are deleted as the program's own event loop would delete them.
bool serve_events_until(const std::function<bool()>& done, int timeout_ms);

}  // namespace vardelle::event_loop
