#include "DisplayCheck.h"

#ifdef KTINIT_HAVE_XCB

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The value of Qt's command-line option `name` ("-name value" or
// "--name value"), or nullptr.
const char* QtOption(int argc, const char* const* argv, std::string_view name) {
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--")) {
            arg.remove_prefix(1);
        }
        if (arg.size() == name.size() + 1 && arg[0] == '-' && arg.substr(1) == name) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

std::string_view Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The platforms Qt will try, in order. They come from -platform or
// QT_QPA_PLATFORM ("name:arguments", several separated by ";"); without
// either, Qt tries Wayland first in a Wayland session and X11 after it. A set
// WAYLAND_DISPLAY counts as a Wayland session here too, so that no program
// that might start is refused.
std::vector<std::string> PlatformsToTry(int argc, const char* const* argv) {
    const char* option = QtOption(argc, argv, "platform");
    std::string_view list = option != nullptr ? option : Environment("QT_QPA_PLATFORM");
    std::vector<std::string> platforms;
    if (list.empty()) {
        if (Environment("XDG_SESSION_TYPE") == "wayland" ||
            !Environment("WAYLAND_DISPLAY").empty()) {
            platforms.emplace_back("wayland");
        }
        platforms.emplace_back("xcb");
        return platforms;
    }
    while (!list.empty()) {
        const std::string_view entry = list.substr(0, list.find(';'));
        if (!entry.empty()) {
            platforms.emplace_back(entry.substr(0, entry.find(':')));
        }
        list.remove_prefix(std::min(list.size(), entry.size() + 1));
    }
    return platforms;
}

// The line for an X display that cannot be reached; nothing when it can.
std::optional<std::string> UnreachableX11(int argc, const char* const* argv) {
    const char* option = QtOption(argc, argv, "display");
    const std::string display(option != nullptr ? option : Environment("DISPLAY"));
    if (display.empty()) {
        return "ktinit: no display to open: DISPLAY is not set";
    }
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return "ktinit: cannot open display \"" + display + "\"";
    }
    return std::nullopt;
}

class Socket {
  public:
    Socket() : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int get() const { return fd; }

  private:
    int fd;
};

// The line for a Wayland compositor that cannot be reached; nothing when it
// can. Its socket is found as the Wayland client library finds it:
// WAYLAND_DISPLAY (default "wayland-0"), a path or a name in XDG_RUNTIME_DIR.
std::optional<std::string> UnreachableWayland() {
    if (!Environment("WAYLAND_SOCKET").empty()) {
        return std::nullopt;  // a connection handed over by the compositor
    }
    std::string name(Environment("WAYLAND_DISPLAY"));
    if (name.empty()) {
        name = "wayland-0";
    }
    const std::string unreachable = "ktinit: cannot open display \"" + name + "\"";
    std::string path = name;
    if (!name.starts_with('/')) {
        const std::string_view runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) {
            return unreachable;
        }
        path = std::string(runtime) + "/" + name;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return unreachable;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const Socket compositor;
    if (compositor.get() < 0 ||
        ::connect(compositor.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
        return unreachable;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> MissingDisplay(int argc, const char* const* argv) {
    std::optional<std::string> line;
    for (const std::string& platform : PlatformsToTry(argc, argv)) {
        std::optional<std::string> missing;
        if (platform == "xcb") {
            missing = UnreachableX11(argc, argv);
        } else if (platform.starts_with("wayland")) {
            missing = UnreachableWayland();
        } else {
            return std::nullopt;  // offscreen, a framebuffer, ...: they report for themselves
        }
        if (!missing) {
            return std::nullopt;
        }
        // Where X11 was tried, its line: it names what an operator sets.
        if (!line || platform == "xcb") {
            line = std::move(missing);
        }
    }
    return line;
}

#else

// Platforms without X11 report a missing display themselves.
std::optional<std::string> MissingDisplay(int, const char* const*) {
    return std::nullopt;
}

#endif
