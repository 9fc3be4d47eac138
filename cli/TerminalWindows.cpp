// The terminal is the console on Windows: its input mode turns the echo off,
// ReadConsoleW gives the typed line as UTF-16 whatever the code page.
#include <windows.h>

#include <array>
#include <atomic>

#include "AnswerLine.h"
#include "ExitStatus.h"
#include "Terminal.h"
#include "Translation.h"
#include "WindowsText.h"
#include "Wipe.h"
#include "WriteAll.h"

namespace {

constexpr std::size_t kMaxAnswer = 1024;
constexpr std::size_t kUsualWidth = 80;

// The mode a hidden question replaced, for RestoreTerminalEcho on the thread
// of a console control event: written before the flag is set.
DWORD savedMode = 0;
std::atomic<bool> echoOff{false};

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

HANDLE Input() {
    return ::GetStdHandle(STD_INPUT_HANDLE);
}

// One line of the console up to its end; what goes beyond kMaxAnswer
// characters is read and dropped. The buffers are wiped: the line may be a
// code.
std::string ReadConsoleLine(HANDLE console) {
    std::array<wchar_t, kMaxAnswer> line{};
    std::array<wchar_t, 64> chunk{};
    std::size_t size = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadConsoleW(console, chunk.data(), static_cast<DWORD>(chunk.size()), &read,
                            nullptr) ||
            read == 0) {
            break;
        }
        bool ended = false;
        for (DWORD i = 0; i < read && !ended; ++i) {
            ended = chunk[i] == L'\n';
            if (!ended && size < line.size()) {
                line[size++] = chunk[i];
            }
        }
        if (ended) {
            break;
        }
    }
    if (size > 0 && line[size - 1] == L'\r') {
        --size;
    }
    std::string answer = Utf8FromWide(std::wstring_view(line.data(), size));
    SecureWipe(line);
    SecureWipe(chunk);
    return answer;
}

// A line of standard input that is no console (a pipe, a file).
std::string ReadInputLine(HANDLE input) {
    return ReadAnswerLine(
        [input](char& c) {
            DWORD read = 0;
            return ::ReadFile(input, &c, 1, &read, nullptr) && read == 1;
        },
        kMaxAnswer);
}

class EchoOff {
  public:
    explicit EchoOff(HANDLE console) : console(console) {
        if (!::GetConsoleMode(console, &savedMode)) {
            return;
        }
        echoOff = true;
        ::SetConsoleMode(console, savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    // The line end the console did not echo, so that what follows starts on
    // a line of its own.
    ~EchoOff() {
        RestoreTerminalEcho();
        WriteAll(2, "\n");
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    HANDLE console;
};

}  // namespace

bool InteractiveTerminal() {
    return IsConsole(Input()) && IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

bool StandardErrorIsTerminal() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !::GetConsoleMode(error, &mode)) {
        return false;
    }
    // The progress line clears itself with escape sequences, which a console
    // takes only when asked to; one that cannot is shown no progress line.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::size_t TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) &&
        info.srWindow.Right > info.srWindow.Left) {
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return kUsualWidth;
}

std::string AskHidden(const std::string& question) {
    const HANDLE input = Input();
    if (!IsConsole(input)) {
        throw CliError(ExitStatus::Usage,
                       Tr("No console to ask for the code on: name a source, fd:0 or file:PATH"));
    }
    WriteAll(2, question);
    const EchoOff quiet(input);
    return ReadConsoleLine(input);
}

std::string AskLine(const std::string& question) {
    WriteAll(2, question);
    const HANDLE input = Input();
    return IsConsole(input) ? ReadConsoleLine(input) : ReadInputLine(input);
}

void RestoreTerminalEcho() {
    if (echoOff.exchange(false)) {
        ::SetConsoleMode(Input(), savedMode);
    }
}
