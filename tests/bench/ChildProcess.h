#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// One child process, owned: whoever holds it last reaps it, killing it first if it still
// runs, so a test leaves neither zombies nor orphans behind.
class ChildProcess {
  public:
    struct Io {
        // A pipe to the child's standard input (see StdinFd).
        bool pipeStdin = false;
        // A pipe from the child's standard output (see StdoutFd).
        bool pipeStdout = false;
        // When set: the child's standard output and error go to this file (truncated).
        std::string outputFile;
    };

    // argv[0] is looked up in PATH. Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const Io& io);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return pid_; }
    // Our ends of the pipes; -1 when there is none (or it was closed).
    int StdinFd() const { return stdinFd_; }
    int StdoutFd() const { return stdoutFd_; }
    void CloseStdin();

    // False once the child has ended (and it is then reaped).
    bool Running();
    // The child's wait status once it ended within `timeout`, else nothing.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    void Signal(int signal);
    // SIGTERM, up to `grace` to end, then SIGKILL; reaps. Returns the wait status.
    int Terminate(std::chrono::milliseconds grace);

  private:
    bool Reap(bool block);
    static void Close(int& fd);

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::optional<int> waitStatus_;
};

// "exit code 3", "killed by signal 9"
std::string DescribeWaitStatus(int status);

// Whether this process is the machine's root, not the root of a user namespace
// mapped onto an ordinary user (hermetic.sh makes one for ordinary users):
// only then can a test start a child as another user.
bool MachineRoot();

// Children started from now on speak Ukrainian (the program's language under a
// Ukrainian locale) or English (under the C locale), whatever locale the tests
// were started in; so does strerror in this process.
void UseLocale(const char* lang);
inline constexpr char kUkrainianLocale[] = "uk_UA.UTF-8";

}  // namespace bench
