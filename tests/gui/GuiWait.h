#pragma once
// Waiting for the window to reach a state while its event loop runs: the
// timer, posted events and the reader watcher's events all get handled.

#include <functional>

// True once `condition` holds; false when it still does not after `timeoutMs`.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
