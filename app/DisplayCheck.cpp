#include "DisplayCheck.h"

#ifdef KTINIT_HAVE_XCB

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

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

// Whether Qt will take the X11 platform with no fallback. The platform comes
// from -platform or QT_QPA_PLATFORM ("name:arguments", or a list of names to
// try separated by ";"); without one, Qt tries Wayland first in a Wayland
// session and X11 otherwise.
bool UsesX11Only(int argc, const char* const* argv) {
    const char* option = QtOption(argc, argv, "platform");
    std::string_view platform = option != nullptr ? option : Environment("QT_QPA_PLATFORM");
    if (platform.empty()) {
        return Environment("WAYLAND_DISPLAY").empty() &&
               Environment("XDG_SESSION_TYPE") != "wayland";
    }
    return platform.find(';') == std::string_view::npos &&
           platform.substr(0, platform.find(':')) == "xcb";
}

}  // namespace

std::optional<std::string> MissingDisplay(int argc, const char* const* argv) {
    if (!UsesX11Only(argc, argv)) {
        return std::nullopt;
    }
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

#else

// Platforms without X11 report a missing display themselves.
std::optional<std::string> MissingDisplay(int, const char* const*) {
    return std::nullopt;
}

#endif
