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
#include "XProcess.h"

namespace {

using namespace std::chrono_literals;
using bench::ChildProcess;
using namespace xprocess;

constexpr auto kExitBound = 20s;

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
