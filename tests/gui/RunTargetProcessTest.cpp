// The built program on a real X server: a card of another kind put in place of
// the token the window recognized receives nothing when the operator starts a
// run with F5 and confirms it with a click. Runs on the hermetic bench inside
// xvfb-run (see CMakeLists.txt).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bench.h"
#include "XProcess.h"

namespace {

using bench::ChildProcess;
using namespace xprocess;

// Test equipment only: the simulated tokens accept this administrative password.
constexpr char kPassword[] = "27182818";
constexpr int kClientHeight = 238;  // the main window's area below its menu bar
// The centre of the PIN field, from the top of that area.
constexpr int kPinFieldX = 200 + 129 / 2;
constexpr int kPinFieldY = 105 + 21 / 2;
// The centre of "Підтверджую" in the confirmation.
constexpr int kConfirmX = 104 + 106 / 2;
constexpr int kConfirmY = 164 + 25 / 2;
// The result dialog's fixed height; its width follows the font.
constexpr int kResultDialogHeight = 160;

class RunTargetProcessTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me inside xvfb-run";
        pcscd = std::make_unique<bench::Pcscd>(bench::ConfigDir(bench::kReadersOne));
    }
    static void TearDownTestSuite() { pcscd.reset(); }

    static std::unique_ptr<bench::TokenSim> Insert(const std::string& atr,
                                                   std::vector<std::string> extraArgs) {
        auto token = std::make_unique<bench::TokenSim>(
            bench::TokenSim::Options{bench::kReaderA0.port, atr, true, std::move(extraArgs)});
        EXPECT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
        return token;
    }

    static inline std::unique_ptr<bench::Pcscd> pcscd;
};

TEST_F(RunTargetProcessTest, CardOfAnotherKindInPlaceOfTheRecognizedTokenReceivesNothing) {
    auto token = Insert("kt521", {"--card-password", kPassword});
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", "xcb");
    env.Set("KTINIT_CARD_PASSWORD", kPassword);
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("ktinit-target-" + std::to_string(::getpid()));
    ChildProcess::Io io;
    io.outputFile = output.string();
    ChildProcess program({KTINIT_PROGRAM}, io);

    const std::string window = WaitForMainWindow(program.Pid());
    ASSERT_FALSE(window.empty());
    // F5 on the untouched PIN field is refused with a message box: once it is
    // there, the evaluation posted as the window showed has run, and the
    // KT-521 was recognized.
    PressKey(window, "F5");
    ASSERT_TRUE(CloseNextBox(program)) << "no validation message";

    token.reset();
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, false));
    token = Insert("3B021450", {"--accept-all"});

    const std::optional<std::pair<int, int>> size = WindowSize(window);
    ASSERT_TRUE(size.has_value());
    const int menuBar = size->second - kClientHeight;
    ClickAt(window, kPinFieldX, menuBar + kPinFieldY);
    TypeText(window, "5a7b1c9d");
    PressKey(window, "F5");
    const std::string confirmation = WaitForDialog(program);
    ASSERT_FALSE(confirmation.empty()) << "no confirmation";
    ClickAt(confirmation, kConfirmX, kConfirmY);
    ASSERT_TRUE(WaitGone(program.Pid(), confirmation)) << "the confirmation stayed";

    const std::string box = WaitForDialog(program);
    ASSERT_FALSE(box.empty()) << "nothing came after the confirmation";
    const std::optional<std::pair<int, int>> boxSize = WindowSize(box);
    ASSERT_TRUE(boxSize.has_value());
    EXPECT_NE(boxSize->second, kResultDialogHeight) << "the run went through";
    EXPECT_EQ(token->State()["apdus"].toInt(), 0) << "the card was sent commands";
    PressKey(box, "Return");
    EXPECT_TRUE(WaitGone(program.Pid(), box));
    program.Terminate(std::chrono::seconds(5));
    std::filesystem::remove(output);
}

}  // namespace
