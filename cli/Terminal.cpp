/*
 * Writes questions to standard error and reads each answer from standard input one byte at a time.
 * For a hidden question an EchoOff object saves the terminal settings in a global and turns the
 * echo off while the answer is read. Its destructor and RestoreTerminalEcho share one flag telling
 * whether those settings must be put back.
 */
#include "Terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "AnswerLine.h"
#include "ExitStatus.h"
#include "Output.h"
#include "Translation.h"

namespace {

constexpr std::size_t kMaxAnswer = 1024;
constexpr std::size_t kUsualWidth = 80;

// The settings a hidden question replaced, for RestoreTerminalEcho on the
// signal thread: written before the flag is set.
termios savedSettings{};
std::atomic<bool> echoOff{false};

std::string ReadAnswer() {
    return ReadAnswerLine([](char& c) { return ::read(STDIN_FILENO, &c, 1) == 1; }, kMaxAnswer);
}

class EchoOff {
  public:
    EchoOff() {
        // If the settings cannot be read, the flag stays false and the destructor changes nothing.
        if (::tcgetattr(STDIN_FILENO, &savedSettings) != 0) {
            return;
        }
        termios quiet = savedSettings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        echoOff = true;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff() { RestoreTerminalEcho(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace

bool InteractiveTerminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t TerminalWidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kUsualWidth;
}

std::string AskHidden(const std::string& question) {
    if (::isatty(STDIN_FILENO) != 1) {
        throw CliError(ExitStatus::Usage,
                       Tr("No terminal to ask for the code on: name a source, fd:N or file:PATH"));
    }
    WriteAll(STDERR_FILENO, question);
    // Lives until ReadAnswer is done, so the echo returns even if that throws. TCSAFLUSH discards
    // input typed before the switch.
    const EchoOff quiet;
    return ReadAnswer();
}

std::string AskLine(const std::string& question) {
    WriteAll(STDERR_FILENO, question);
    return ReadAnswer();
}

void RestoreTerminalEcho() {
    // The exchange lets one caller restore when the destructor and the signal thread meet.
    if (echoOff.exchange(false)) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
    }
}
