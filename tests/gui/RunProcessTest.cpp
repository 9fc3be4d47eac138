// The initialization run of the built program on a real X server, against a
// simulated KT-522 token (three 200 ms pauses make its run long enough to act
// during it): input that arrives while the run blocks the window is dropped,
// and termination signals wait until the run and its window are over. Runs on
// the hermetic bench inside xvfb-run (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "XProcess.h"

namespace {

using namespace std::chrono_literals;
using bench::ChildProcess;
using bench::CountersPlusOne;
using bench::KeyEntry;
using bench::StringField;
using namespace xprocess;

constexpr char kPassword[] = "13572468";
constexpr char kPin[] = "1234";
// The PIN as key 05 holds it: its bytes, filled with FF to 8.
constexpr char kPinBlock[] = "31323334FFFFFFFF";
constexpr char kLabel[] = "KT521 Signature Device";
// Commands of one KT-522 run.
constexpr int kRunApdus = 12;
// Height of the main window's client area under its menu bar.
constexpr int kMainClientHeight = 238;
// How long a run that should not come is looked for.
constexpr auto kQuietBound = 3s;
constexpr auto kExitBound = 10s;
constexpr auto kInputGap = 120ms;

struct Point {
    int x;
    int y;
};
// Centres, in the client area under the menu bar.
constexpr Point kEdPin{264, 115};
constexpr Point kBtInit{104, 213};
// "Підтверджую" in the confirmation's client area.
constexpr Point kConfirm{157, 176};

// The program started by a test, with its main window.
struct Program {
    ChildProcess process;
    std::string window;
    int menuHeight = 0;

    void Click(Point p) const { ClickAt(window, p.x, p.y + menuHeight); }
};

class RunProcessTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me inside xvfb-run";
        pcscd = new bench::Pcscd(bench::ConfigDir(bench::kReadersOne));
        token = new bench::TokenSim(bench::TokenSim::Options{
            bench::kReaderA0.port, "kt522", true, {"--card-password", kPassword}});
        ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    }
    static void TearDownTestSuite() {
        delete token;
        delete pcscd;
    }

    void SetUp() override {
        env.Set("QT_QPA_PLATFORM", "xcb");
        env.Set("KTINIT_CARD_PASSWORD", kPassword);
        std::string pattern = "/tmp/ktinit-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Starts the program, closes its start-up notices (-admin gives one) and
    // waits for its main window.
    Program Launch(const std::vector<std::string>& options, int notices = 0) const {
        std::vector<std::string> argv{KTINIT_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        ChildProcess::Io io;
        io.outputFile = (dir / "output.txt").string();
        Program program{ChildProcess(argv, io), {}, 0};
        for (int i = 0; i < notices; ++i) {
            if (!CloseNextBox(program.process)) {
                return program;
            }
        }
        program.window = WaitForMainWindow(program.process.Pid());
        if (!program.window.empty()) {
            program.menuHeight =
                WindowSize(program.window).value_or(std::pair{0, 0}).second - kMainClientHeight;
        }
        return program;
    }

    // Types the PIN and presses the button until the confirmation shows (the
    // button is enabled once the token has been recognized). Empty when none
    // came.
    static std::string OpenConfirmation(Program& program) {
        program.Click(kEdPin);
        TypeText(program.window, kPin);
        std::string confirmation;
        PollUntil([&] {
            program.Click(kBtInit);
            confirmation = WaitForDialog(program.process, 2s);
            return !confirmation.empty() || !program.process.Running();
        });
        return confirmation;
    }

    // Starts the first run of the program: PIN, button, confirmation.
    static void StartFirstRun(Program& program) {
        ASSERT_FALSE(program.window.empty()) << "no main window";
        const std::string confirmation = OpenConfirmation(program);
        ASSERT_FALSE(confirmation.empty()) << "no confirmation";
        ClickAt(confirmation, kConfirm.x, kConfirm.y);
        ASSERT_TRUE(WaitGone(program.process.Pid(), confirmation));
    }

    static int Apdus() { return token->State()["apdus"].toInt(); }

    // The card holds what one complete run writes, one run after `before`.
    static void ExpectOneMoreRun(const QJsonObject& before) {
        const QJsonObject state = token->State();
        EXPECT_EQ(state["apdus"].toInt(), before["apdus"].toInt() + kRunApdus);
        EXPECT_EQ(StringField(state, "counters"), CountersPlusOne(StringField(before, "counters")));
        const QJsonObject pin = KeyEntry(state, "05");
        EXPECT_TRUE(StringField(pin, "value") == kPinBlock) << "key 05 does not hold the new PIN";
        EXPECT_EQ(StringField(pin, "tryCounter"), "77");
        EXPECT_EQ(StringField(KeyEntry(state, "06"), "tryCounter"), "00");
        EXPECT_EQ(StringField(state["label"].toObject(), "text"), kLabel);
    }

    ScopedEnv env;
    std::filesystem::path dir;
    static inline bench::Pcscd* pcscd = nullptr;
    static inline bench::TokenSim* token = nullptr;
};

// Administrative mode shows no result window, so a second click or F5 that
// waited in the window system's queue during the run reached the window as
// soon as the run gave it back, and ran the script once more.
TEST_F(RunProcessTest, InputDuringARunDoesNotStartAnother) {
    Program program = Launch({"-admin"}, 1);
    const QJsonObject first = token->State();
    StartFirstRun(program);
    ASSERT_TRUE(PollUntil([&] { return Apdus() >= first["apdus"].toInt() + kRunApdus; }));

    const struct {
        const char* name;
        std::function<void()> input;
    } cases[] = {
        {"two clicks",
         [&] {
             program.Click(kBtInit);
             std::this_thread::sleep_for(kInputGap);
             program.Click(kBtInit);
         }},
        {"two F5 presses",
         [&] {
             PressKey(program.window, "F5");
             std::this_thread::sleep_for(kInputGap);
             PressKey(program.window, "F5");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject before = token->State();
        const int once = before["apdus"].toInt() + kRunApdus;
        c.input();
        ASSERT_TRUE(PollUntil([&] { return Apdus() >= once; })) << "no run";
        EXPECT_FALSE(PollUntil([&] { return Apdus() > once; }, kQuietBound)) << "a second run";
        ExpectOneMoreRun(before);
    }
    EXPECT_TRUE(program.process.Running());
}

// A termination signal during a run is held: the run completes, its result
// window shows the codes, and the program ends once that window is closed; a
// second signal meanwhile ends it at once, as that signal does.
TEST_F(RunProcessTest, ASignalDuringARunWaitsForItsResultWindow) {
    const struct {
        const char* name;
        int second;  // 0: the result window is closed instead
        std::string status;
    } cases[] = {
        {"result window closed", 0, "exit code 0"},
        {"second signal", SIGINT, "killed by signal 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program = Launch({});
        const QJsonObject before = token->State();
        StartFirstRun(program);
        ASSERT_TRUE(PollUntil([&] { return Apdus() > before["apdus"].toInt(); }, 5s));
        program.process.Signal(SIGTERM);

        const std::string result = WaitForDialog(program.process);
        ASSERT_FALSE(result.empty()) << "no result window: the program ended";
        ExpectOneMoreRun(before);
        if (c.second != 0) {
            program.process.Signal(c.second);
        } else {
            PressKey(result, "Return");
        }
        const std::optional<int> status = program.process.WaitForExit(kExitBound);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(bench::DescribeWaitStatus(*status), c.status);
    }
}

// Outside a run, each of the signals ends the program as closing its window
// does, also while a dialog of its own is open.
TEST_F(RunProcessTest, ASignalOutsideARunEndsTheProgramNormally) {
    const struct {
        int signal;
        bool confirmationOpen;
    } cases[] = {
        {SIGTERM, false},
        {SIGINT, false},
        {SIGHUP, false},
        {SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.confirmationOpen ? " confirmation open" : ""));
        Program program = Launch({});
        ASSERT_FALSE(program.window.empty()) << "no main window";
        const int apdus = Apdus();
        if (c.confirmationOpen) {
            ASSERT_FALSE(OpenConfirmation(program).empty()) << "no confirmation";
        }
        program.process.Signal(c.signal);
        const std::optional<int> status = program.process.WaitForExit(kExitBound);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(bench::DescribeWaitStatus(*status), "exit code 0");
        EXPECT_EQ(Apdus(), apdus) << "the card was touched";
    }
}

}  // namespace
