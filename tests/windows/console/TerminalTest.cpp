// The terminal's questions when standard input is no console: a hidden one
// is refused, a line is read byte by byte, CR LF and all.
#include <gtest/gtest.h>

#include <string>

#include "ExitStatus.h"
#include "Terminal.h"
#include "WinHandle.h"
// After WinHandle.h, whose Windows headers it needs.
#include "StandardHandle.h"

namespace {

TEST(TerminalWindowsTest, QuestionsOnAPipe) {
    Pipe input;
    Pipe questions;
    ASSERT_TRUE(input.read && input.write && questions.read && questions.write);
    const std::string typed = "так\r\nні\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(input.write.Get(), typed.data(), static_cast<DWORD>(typed.size()),
                            &written, nullptr));
    input.write.Close();
    const StandardHandle in(STD_INPUT_HANDLE, input.read.Get());
    const StandardHandle error(STD_ERROR_HANDLE, questions.write.Get());

    EXPECT_FALSE(InteractiveTerminal());
    try {
        AskHidden("PIN: ");
        ADD_FAILURE() << "asked without a console";
    } catch (const CliError& refusal) {
        EXPECT_EQ(refusal.Status(), ExitStatus::Usage);
        EXPECT_EQ(std::string(refusal.what()),
                  "No console to ask for the code on: name a source, fd:0 or file:PATH");
    }
    EXPECT_EQ(AskLine("? "), "так");
    EXPECT_EQ(AskLine("? "), "ні");
    EXPECT_EQ(AskLine("? "), "");
}

}  // namespace
