// The built program as an operator starts it: a process of its own on a real
// X server, its start-up messages real message boxes closed with the Return
// key (xdotool), and the process bound to end once they are closed; and the
// same program started without a display. Runs on the hermetic bench inside
// xvfb-run (see CMakeLists.txt).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "OneTokenProcessFixture.h"
#include "XProcess.h"

namespace {

using namespace std::chrono_literals;
using bench::ChildProcess;
using namespace xprocess;

constexpr auto kExitBound = 20s;

class StartupProcessTest : public OneTokenProcessFixture {
  protected:
    StartupProcessTest() : OneTokenProcessFixture("ktinit-startup") {}

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    std::string KeyFile(const std::string& name, size_t size) const {
        std::ofstream(Path(name), std::ios::binary) << std::string(size, 'k');
        return Path(name);
    }

    ChildProcess Start(const std::vector<std::string>& options) const {
        std::vector<std::string> argv{KTINIT_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        ChildProcess::Io io;
        io.outputFile = Path("output.txt");
        return ChildProcess(argv, io);
    }
};

// Start-up messages in a row, one of which closes the window, each in a real
// message box with its own event loop: once the last is closed, the program
// ends. A key file that is a FIFO is refused instead of blocking the start.
TEST_F(StartupProcessTest, EndsOnceItsStartupMessagesAreClosed) {
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", "xcb");
    const std::string missing = Path("missing.key");
    const std::string short15 = KeyFile("short15.key", 15);
    const std::string fifo = Path("fifo.key");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        std::vector<std::string> options;
        int boxes;
    } cases[] = {
        {{"-admin", "-t1"}, 2},                    // the usage text, then the notice
        {{"-admin", "-cr:" + missing}, 2},         // not found, then the notice
        {{"-t1", "-cr:" + missing}, 2},            // the usage text, then not found
        {{"-tx", "-cr:" + short15, "-admin"}, 3},  // usage, wrong format, notice
        {{"-cr:" + fifo}, 1},                      // wrong format
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& option : c.options) {
            line += option + " ";
        }
        SCOPED_TRACE(line);
        ChildProcess program = Start(c.options);
        int closed = 0;
        while (closed < c.boxes && CloseNextBox(program)) {
            ++closed;
        }
        EXPECT_EQ(closed, c.boxes) << "message boxes closed";
        std::optional<int> status = program.WaitForExit(kExitBound);
        if (!status) {
            ADD_FAILURE() << "still running after its messages were closed";
            continue;
        }
        EXPECT_EQ(bench::DescribeWaitStatus(*status), "exit code 0");
    }
}

// A display named but not there, and none named at all, whatever platform Qt
// would try (X11, Wayland, a list of both): one plain line on standard error
// and exit code 1, never Qt's abort. No compositor listens in the runtime
// folder the program gets.
TEST_F(StartupProcessTest, WithoutADisplayEndsWithOneLine) {
    int number = 100;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    std::string absent(":");
    absent += std::to_string(number);
    const std::optional<std::string> none;
    const std::string missingSocket = Path("wayland-missing");
    const struct {
        std::optional<std::string> display;
        std::optional<std::string> session;
        std::optional<std::string> waylandDisplay;
        std::optional<std::string> platform;
        std::string named;
    } cases[] = {
        {absent, none, none, none, '"' + absent + '"'},
        {none, none, none, none, "DISPLAY"},
        {none, "wayland", none, none, "DISPLAY"},
        {absent, "wayland", none, none, '"' + absent + '"'},
        {none, none, "wayland-missing", none, "DISPLAY"},
        {none, "wayland", missingSocket, none, "DISPLAY"},
        {none, none, none, "wayland;xcb", "DISPLAY"},
        {none, none, "wayland-missing", "wayland", "wayland-missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display.value_or("no DISPLAY") + ", session " + c.session.value_or("-") +
                     ", WAYLAND_DISPLAY " + c.waylandDisplay.value_or("-") + ", platform " +
                     c.platform.value_or("-"));
        ScopedEnv env;
        env.Set("DISPLAY", c.display);
        env.Set("QT_QPA_PLATFORM", c.platform);
        env.Set("WAYLAND_DISPLAY", c.waylandDisplay);
        env.Set("WAYLAND_SOCKET", std::nullopt);
        env.Set("XDG_SESSION_TYPE", c.session);
        env.Set("XDG_RUNTIME_DIR", dir.string());
        ChildProcess program = Start({});
        std::optional<int> status = program.WaitForExit(kExitBound);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(bench::DescribeWaitStatus(*status), "exit code 1");
        const std::string output = ReadFile(Path("output.txt"));
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(output.back(), '\n') << output;
        EXPECT_NE(output.find(c.named), std::string::npos) << output;
    }
}

// In a Wayland session without a compositor the program still starts on the
// X display it can reach.
TEST_F(StartupProcessTest, StartsOnAReachableXDisplayInAWaylandSession) {
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", std::nullopt);
    env.Set("WAYLAND_DISPLAY", "wayland-missing");
    env.Set("XDG_SESSION_TYPE", "wayland");
    env.Set("XDG_RUNTIME_DIR", dir.string());
    ChildProcess program = Start({});
    const std::string window = WaitForMainWindow(program.Pid());
    EXPECT_FALSE(window.empty()) << ReadFile(Path("output.txt"));
    program.Terminate(kExitBound);
}

// A start-up message comes before the main window is placed: it opens in the
// middle of the screen (1024x768, no window manager), not in a corner.
TEST_F(StartupProcessTest, StartupMessageOpensCentredOnTheScreen) {
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", "xcb");
    ChildProcess program = Start({"-t1"});
    const std::string box = WaitForDialog(program);
    ASSERT_FALSE(box.empty());
    int x = -1, y = -1, width = 0, height = 0;
    const bool read = PollUntil([&] {
        std::istringstream geometry(Capture({"xwininfo", "-id", box}));
        std::string line;
        while (std::getline(geometry, line)) {
            std::sscanf(line.c_str(), "  Absolute upper-left X: %d", &x);
            std::sscanf(line.c_str(), "  Absolute upper-left Y: %d", &y);
            std::sscanf(line.c_str(), "  Width: %d", &width);
            std::sscanf(line.c_str(), "  Height: %d", &height);
        }
        return width > 0 && height > 0;
    });
    ASSERT_TRUE(read);
    EXPECT_NEAR(x + width / 2, 1024 / 2, 3) << x << "+" << width;
    EXPECT_NEAR(y + height / 2, 768 / 2, 3) << y << "+" << height;
    EXPECT_TRUE(CloseNextBox(program));
    std::optional<int> status = program.WaitForExit(kExitBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(bench::DescribeWaitStatus(*status), "exit code 0");
}

// The main window carries the icon installed under the desktop entry's id,
// found in the icon theme where a desktop looks for it.
TEST_F(StartupProcessTest, MainWindowCarriesTheInstalledIcon) {
    const std::filesystem::path theme = dir / "share/icons/hicolor";
    std::filesystem::create_directories(theme / "48x48/apps");
    std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                                            "[48x48/apps]\nSize=48\nType=Fixed\n";
    const std::string icon = (theme / "48x48/apps/io.github.ktinit.KtInit.png").string();
    Capture({"rsvg-convert", "--width=48", "--height=48", "--output=" + icon,
             KTINIT_SOURCE_DIR "/packaging/io.github.ktinit.KtInit.svg"});
    ASSERT_TRUE(std::filesystem::exists(icon)) << "rsvg-convert (librsvg2-bin) drew no icon";
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", "xcb");
    env.Set("XDG_DATA_DIRS", (dir / "share").string());
    env.Set("XDG_DATA_HOME", (dir / "home").string());
    ChildProcess program = Start({});
    const std::string window = WaitForMainWindow(program.Pid());
    ASSERT_FALSE(window.empty()) << ReadFile(Path("output.txt"));
    EXPECT_TRUE(PollUntil([&] {
        return Capture({"xprop", "-id", window, "_NET_WM_ICON"}).find("Icon (48 x 48)") !=
               std::string::npos;
    }));
    program.Terminate(kExitBound);
}

}  // namespace
