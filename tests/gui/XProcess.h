#pragma once
// Driving the built program as an operator does: a process of its own on a
// real X server (the test runs inside xvfb-run), found by its process id,
// clicked, typed into and answered with xdotool, its windows read with xprop
// and xwininfo. Every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace xprocess {

using namespace std::chrono_literals;

// Bound on a hang, far above what any single step takes.
inline constexpr auto kStepBound = 20s;

// Sets or removes environment variables for the children started meanwhile.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();
    void Set(const std::string& name, const std::optional<std::string>& value);

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Standard output of a short tool run; empty when it fails.
std::string Capture(const std::vector<std::string>& argv);

// Calls `condition` every 100 ms until it holds or `bound` has passed.
template <typename Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds bound = kStepBound);

// The visible windows of process `pid` (X window ids in decimal).
std::vector<std::string> VisibleWindows(pid_t pid);
// Those of them that are dialogs (message boxes and the program's dialogs);
// the main window is a normal window.
std::vector<std::string> VisibleDialogs(pid_t pid);
// The program's visible main window, waiting for it; empty when none came.
std::string WaitForMainWindow(pid_t pid, std::chrono::milliseconds bound = kStepBound);
// The next dialog of the program, waiting for it; empty when none came while
// the program ran.
std::string WaitForDialog(bench::ChildProcess& program,
                          std::chrono::milliseconds bound = kStepBound);
// Waits until `window` is no longer visible.
bool WaitGone(pid_t pid, const std::string& window, std::chrono::milliseconds bound = kStepBound);
// Waits for the program's next dialog and closes it with Return. False when
// none came while the program ran, or it stayed.
bool CloseNextBox(bench::ChildProcess& program);

// The window's title (WM_NAME), empty when it cannot be read.
std::string WindowTitle(const std::string& window);

// Input through the X server, as a person gives it: the pointer moved to
// (x, y) of the window's client area and clicked with the left button; keys
// by their X names ("Return", "F5", "ctrl+a"); text typed key by key.
void ClickAt(const std::string& window, int x, int y);
void PressKey(const std::string& window, const std::string& key);
void TypeText(const std::string& window, const std::string& text);

std::string ReadFile(const std::string& path);

template <typename Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Width and height of the window's client area; {0, 0} when it cannot be read.
std::pair<int, int> WindowSize(const std::string& window);

}  // namespace xprocess
