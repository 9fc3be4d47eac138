/*
 * Drives a program's windows by running short command-line tools, chiefly xdotool and xprop, and
 * parsing what they print. Window lookups go from a process id to its visible windows, then to
 * their type, and the waiting functions repeat those lookups through PollUntil. Nothing is cached
 * between calls, so each lookup sees the windows as they are at that moment. A failed tool run
 * reads as empty output, which the lookups pass on as an empty or zero result.
 */
#include "XProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace xprocess {

// Undoes the changes newest first, so a name set twice ends at its first value: with A unset, then
// set to 1 and to 2, the entries restore 1 and then unset A.
ScopedEnv::~ScopedEnv() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // An empty optional records that the variable was unset, which differs from set to an empty
    // string.
    saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

std::string Capture(const std::vector<std::string>& argv) {
    bench::ChildProcess::Io io;
    io.pipeStdout = true;
    bench::ChildProcess tool(argv, io);
    std::string out;
    char chunk[512];
    ssize_t got = 0;
    // Drains the pipe before waiting for the exit; a tool with more output than the pipe holds
    // would otherwise block in its write and never end.
    while ((got = ::read(tool.StdoutFd(), chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<size_t>(got));
    }
    std::optional<int> status = tool.WaitForExit(10s);
    // Output already read is dropped on a timeout, a signal or a nonzero exit code, so callers
    // never parse a partial answer.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return {};
    }
    return out;
}

std::vector<std::string> VisibleWindows(pid_t pid) {
    std::vector<std::string> windows;
    std::istringstream found(
        Capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    for (std::string id; found >> id;) {
        windows.push_back(id);
    }
    return windows;
}

namespace {

// The window's _NET_WM_WINDOW_TYPE as xprop prints it; a window that went
// away meanwhile has none (and xprop's complaint about it is no news).
std::string WindowType(const std::string& window) {
    // The id reaches the shell as $0, an argument of its own, and is not parsed as part of the
    // command.
    return Capture({"sh", "-c", "xprop -id \"$0\" _NET_WM_WINDOW_TYPE 2>/dev/null", window});
}

}  // namespace

std::vector<std::string> VisibleDialogs(pid_t pid) {
    std::vector<std::string> dialogs;
    for (const std::string& id : VisibleWindows(pid)) {
        if (WindowType(id).find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos) {
            dialogs.push_back(id);
        }
    }
    return dialogs;
}

std::string WaitForMainWindow(pid_t pid, std::chrono::milliseconds bound) {
    std::string main;
    PollUntil(
        [&] {
            for (const std::string& id : VisibleWindows(pid)) {
                if (WindowType(id).find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos) {
                    main = id;
                    return true;
                }
            }
            return false;
        },
        bound);
    return main;
}

std::string WaitForDialog(bench::ChildProcess& program, std::chrono::milliseconds bound) {
    std::string dialog;
    PollUntil(
        [&] {
            // An ended program can show no more dialogs; returning true stops the poll at once and
            // leaves `dialog` empty.
            if (!program.Running()) {
                return true;
            }
            std::vector<std::string> dialogs = VisibleDialogs(program.Pid());
            if (dialogs.empty()) {
                return false;
            }
            dialog = dialogs.front();
            return true;
        },
        bound);
    return dialog;
}

bool WaitGone(pid_t pid, const std::string& window, std::chrono::milliseconds bound) {
    return PollUntil(
        [&] {
            std::vector<std::string> windows = VisibleWindows(pid);
            // A process that has ended lists no windows, so its exit counts as gone too.
            return std::find(windows.begin(), windows.end(), window) == windows.end();
        },
        bound);
}

bool CloseNextBox(bench::ChildProcess& program) {
    const std::string box = WaitForDialog(program);
    if (box.empty()) {
        return false;
    }
    PressKey(box, "Return");
    // Waiting here keeps a following call from finding the same box again and counting it twice.
    return WaitGone(program.Pid(), box);
}

std::string WindowTitle(const std::string& window) {
    std::string title = Capture({"xdotool", "getwindowname", window});
    while (!title.empty() && title.back() == '\n') {
        title.pop_back();
    }
    return title;
}

void ClickAt(const std::string& window, int x, int y) {
    // With --sync the click follows only once the pointer has moved.
    Capture({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x),
             std::to_string(y), "click", "1"});
}

void PressKey(const std::string& window, const std::string& key) {
    // Focus comes first because the key goes to whichever window holds it.
    Capture({"xdotool", "windowfocus", window, "key", key});
}

void TypeText(const std::string& window, const std::string& text) {
    Capture({"xdotool", "windowfocus", window, "type", "--delay", "20", text});
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    // Reads bytes up to the end without asking for a size, since /proc files report zero;
    // whitespace and NUL bytes are kept, and an unopenable file gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::pair<int, int> WindowSize(const std::string& window) {
    std::istringstream lines(Capture({"xdotool", "getwindowgeometry", "--shell", window}));
    std::pair<int, int> size{0, 0};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("WIDTH=", 0) == 0) {
            // Skips the six characters of the label: "WIDTH=1024" gives 1024.
            size.first = std::stoi(line.substr(6));
        } else if (line.rfind("HEIGHT=", 0) == 0) {
            size.second = std::stoi(line.substr(7));
        }
    }
    return size;
}

}  // namespace xprocess
