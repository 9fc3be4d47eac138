#include "ChildFilter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "FileDescriptor.h"
#include "SealError.h"

extern char** environ;

namespace {

using Fd = FileDescriptor;

struct Pipe {
    Fd read;
    Fd write;
};

[[noreturn]] void Fail(const std::string& what, int error) {
    throw SealError(SealProblem::SealFailed, {}, what + ": " + std::strerror(error));
}

Pipe MakePipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        Fail("pipe", errno);
    }
    return {Fd(ends[0]), Fd(ends[1])};
}

class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions; }

  private:
    posix_spawn_file_actions_t actions{};
};

// Writes `input` whole to `fd`. SIGPIPE, should the program end without
// reading, is held for this thread and taken back, so that a program gone
// gives EPIPE and never ends the caller.
bool WriteInput(int fd, std::string_view input) {
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    bool whole = true;
    bool broken = false;
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            broken = errno == EPIPE;
            whole = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (broken && !sigismember(&before, SIGPIPE)) {
        const timespec now{};
        ::sigtimedwait(&pipeSignal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return whole;
}

// Both outputs to their ends, read together so that neither pipe fills.
void ReadOutputs(Fd& out, Fd& err, FilterResult& result) {
    std::array<char, 4096> buffer{};
    while (out.Get() >= 0 || err.Get() >= 0) {
        std::array<pollfd, 2> fds{{{out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("poll", errno);
        }
        for (auto [fd, text] :
             {std::pair<Fd*, std::string*>{&out, &result.out}, {&err, &result.err}}) {
            const pollfd& polled = fd == &out ? fds[0] : fds[1];
            if (fd->Get() < 0 || polled.revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fd->Get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                fd->Close();
                continue;
            }
            text->append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
}

int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

FilterResult RunFilter(const std::vector<std::string>& argv, std::string_view input) {
    Pipe in = MakePipe();
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    SpawnActions actions;
    ::posix_spawn_file_actions_adddup2(actions.Get(), in.read.Get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.Get(), out.write.Get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.Get(), err.write.Get(), STDERR_FILENO);
    // Nothing else of this process's: no reader connection, no audit file.
    ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);

    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // The child keeps the calling thread's signal mask: where the program
    // holds SIGINT and SIGTERM back for itself, a Ctrl+C the terminal sends
    // to the whole process group does not end a sealing midway either.
    const int spawned = ::posix_spawnp(&pid, args[0], actions.Get(), nullptr, args.data(), environ);
    if (spawned != 0) {
        throw SealError(SealProblem::Unavailable, argv[0], std::strerror(spawned));
    }
    in.read.Close();
    out.write.Close();
    err.write.Close();

    FilterResult result;
    const bool written = WriteInput(in.write.Get(), input);
    // Closed: the program sees the end of its input.
    in.write.Close();
    try {
        ReadOutputs(out.read, err.read, result);
    } catch (...) {
        ::kill(pid, SIGKILL);
        Reap(pid);
        throw;
    }
    result.exitCode = Reap(pid);
    if (!written && result.exitCode == 0) {
        // The program succeeded on less than the input: not what was asked.
        result.exitCode = -1;
    }
    return result;
}
