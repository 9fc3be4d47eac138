#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

extern char** environ;

namespace bench {

namespace {

// posix_spawn's C structures, released on every path.
class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

// A child starts as from a login shell, whatever the test runner ignored or
// blocked: every signal with its default action and none blocked. (A runner
// that starts tests in the background ignores SIGINT, and a program asked to
// keep ignored signals ignored would then never see one.)
class SpawnAttributes {
  public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

// Both ends of a pipe, closed unless taken.
class Pipe {
  public:
    Pipe() {
        std::array<int, 2> ends{-1, -1};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        for (int fd : {readEnd_, writeEnd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int ReadEnd() const { return readEnd_; }
    int WriteEnd() const { return writeEnd_; }
    int TakeReadEnd() { return std::exchange(readEnd_, -1); }
    int TakeWriteEnd() { return std::exchange(writeEnd_, -1); }

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

}  // namespace

std::string DescribeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Io& io) {
    if (argv.empty()) {
        throw std::invalid_argument("ChildProcess: no program");
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    SpawnActions actions;
    // The parent's ends are close-on-exec; dup2 onto 0/1 gives the child inheritable copies.
    std::optional<Pipe> in;
    std::optional<Pipe> out;
    if (io.pipeStdin) {
        in.emplace();
        ::posix_spawn_file_actions_adddup2(actions.Get(), in->ReadEnd(), STDIN_FILENO);
    }
    if (io.pipeStdout) {
        out.emplace();
        ::posix_spawn_file_actions_adddup2(actions.Get(), out->WriteEnd(), STDOUT_FILENO);
    }
    if (!io.outputFile.empty()) {
        ::posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, io.outputFile.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
    }

    const SpawnAttributes attributes;
    const int error =
        ::posix_spawnp(&pid_, args[0], actions.Get(), attributes.Get(), args.data(), environ);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    // The child's ends close with the pipes; ours stay.
    stdinFd_ = in ? in->TakeWriteEnd() : -1;
    stdoutFd_ = out ? out->TakeReadEnd() : -1;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdinFd_(std::exchange(other.stdinFd_, -1)),
      stdoutFd_(std::exchange(other.stdoutFd_, -1)),
      waitStatus_(std::exchange(other.waitStatus_, std::nullopt)) {}

ChildProcess::~ChildProcess() {
    CloseStdin();
    Close(stdoutFd_);
    if (pid_ > 0 && !waitStatus_) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
}

void ChildProcess::Close(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void ChildProcess::CloseStdin() {
    Close(stdinFd_);
}

bool ChildProcess::Reap(bool block) {
    if (waitStatus_) {
        return true;
    }
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        waitStatus_ = status;
        return true;
    }
    return false;
}

bool ChildProcess::Running() {
    return pid_ > 0 && !Reap(false);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return waitStatus_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // There is no portable way to wait for one child with a time-out; 10 ms is far
        // below anything a test measures.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return waitStatus_;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !waitStatus_) {
        ::kill(pid_, signal);
    }
}

int ChildProcess::Terminate(std::chrono::milliseconds grace) {
    Signal(SIGTERM);
    if (auto status = WaitForExit(grace)) {
        return *status;
    }
    Signal(SIGKILL);
    Reap(true);
    return waitStatus_.value_or(0);
}

bool MachineRoot() {
    if (::getuid() != 0) {
        return false;
    }
    std::ifstream map("/proc/self/uid_map");
    std::string inside, outside, count;
    map >> inside >> outside >> count;
    return inside == "0" && outside == "0" && count == "4294967295";
}

void UseLocale(const char* lang) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
        ::unsetenv(name);
    }
    ::setenv("LANG", lang, 1);
    // The system's own texts (strerror) in the children's language here too,
    // so that a test can compare with them.
    std::setlocale(LC_MESSAGES, lang);
}

}  // namespace bench
