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

namespace {

using namespace std::chrono_literals;
using bench::ChildProcess;

// Bounds on a hang, far above what any of these steps takes.
constexpr auto kBoxBound = 20s;
constexpr auto kExitBound = 20s;

// Sets or removes environment variables for the children started meanwhile.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            Apply(it->first, it->second);
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        Apply(name, value);
    }

  private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Standard output of a short tool run; empty when it fails.
std::string Capture(const std::vector<std::string>& argv) {
    ChildProcess::Io io;
    io.pipeStdout = true;
    ChildProcess tool(argv, io);
    std::string out;
    char chunk[512];
    ssize_t got = 0;
    while ((got = ::read(tool.StdoutFd(), chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<size_t>(got));
    }
    std::optional<int> status = tool.WaitForExit(10s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return {};
    }
    return out;
}

// The message boxes the process shows now (dialog windows; the main window is
// a normal one).
std::vector<std::string> VisibleBoxes(pid_t pid) {
    std::vector<std::string> boxes;
    std::istringstream windows(
        Capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    for (std::string id; windows >> id;) {
        // A window that went away meanwhile is none (and xprop's complaint
        // about it is no news).
        if (Capture({"sh", "-c", "xprop -id \"$0\" _NET_WM_WINDOW_TYPE 2>/dev/null", id})
                .find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos) {
            boxes.push_back(id);
        }
    }
    return boxes;
}

template <typename Condition>
bool PollUntil(Condition condition, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Waits for the next message box of the program and closes it with Return.
// False when none came while the program ran.
bool CloseNextBox(ChildProcess& program) {
    std::string box;
    bool shown = PollUntil(
        [&] {
            if (!program.Running()) {
                return true;
            }
            std::vector<std::string> boxes = VisibleBoxes(program.Pid());
            if (boxes.empty()) {
                return false;
            }
            box = boxes.front();
            return true;
        },
        kBoxBound);
    if (!shown || box.empty()) {
        return false;
    }
    Capture({"xdotool", "windowfocus", box, "key", "Return"});
    return PollUntil(
        [&] {
            std::vector<std::string> boxes = VisibleBoxes(program.Pid());
            return std::find(boxes.begin(), boxes.end(), box) == boxes.end();
        },
        kBoxBound);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StartupProcessTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me inside xvfb-run";
        pcscd = new bench::Pcscd(bench::ConfigDir(bench::kReadersOne));
        token = new bench::TokenSim(bench::kReaderA0.port, "kt521");
        ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    }
    static void TearDownTestSuite() {
        delete token;
        delete pcscd;
    }

    void SetUp() override {
        std::string pattern = "/tmp/ktinit-startup-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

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

    std::filesystem::path dir;
    static inline bench::Pcscd* pcscd = nullptr;
    static inline bench::TokenSim* token = nullptr;
};

// Start-up messages in a row, one of which closes the window, each in a real
// message box with its own event loop: once the last is closed, the program
// ends. A key file that is a FIFO is refused instead of blocking the start.
TEST_F(StartupProcessTest, EndsOnceItsStartupMessagesAreClosed) {
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", "xcb");
    // In a sanitizer build the program's exit status also says whether it
    // leaked; what the libraries under the X11 platform keep is not ours.
    env.Set("LSAN_OPTIONS", "suppressions=" KTINIT_LSAN_SUPPRESSIONS);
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

// A display named but not there, and none named at all: one plain line on
// standard error and exit code 1, never Qt's abort.
TEST_F(StartupProcessTest, WithoutADisplayEndsWithOneLine) {
    int number = 100;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    std::string absent(":");
    absent += std::to_string(number);
    const struct {
        std::optional<std::string> display;
        std::string named;
    } cases[] = {
        {absent, '"' + absent + '"'},
        {std::nullopt, "DISPLAY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display.value_or("no DISPLAY"));
        ScopedEnv env;
        env.Set("DISPLAY", c.display);
        env.Set("QT_QPA_PLATFORM", std::nullopt);
        env.Set("WAYLAND_DISPLAY", std::nullopt);
        env.Set("XDG_SESSION_TYPE", std::nullopt);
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

}  // namespace
