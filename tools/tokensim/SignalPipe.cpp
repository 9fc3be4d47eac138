#include "SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tokensim {

namespace {

// Indexed by signal number: the descriptor the handler writes to, plus one, so that the
// zero of static initialization means none.
std::array<volatile std::sig_atomic_t, NSIG> gWriteFdPlusOne{};

extern "C" void OnSignal(int signal) {
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds an unread notification; nothing is lost.
    [[maybe_unused]] const ssize_t ignored = ::write(gWriteFdPlusOne[signal] - 1, &byte, 1);
    errno = savedErrno;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signals) : signals_(signals) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    readEnd_.Reset(ends[0]);
    writeEnd_.Reset(ends[1]);
    for (const int signal : signals_) {
        if (signal <= 0 || signal >= NSIG || gWriteFdPlusOne[signal] != 0) {
            throw std::logic_error("signal " + std::to_string(signal) + " is taken or invalid");
        }
        gWriteFdPlusOne[signal] = writeEnd_.Get() + 1;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // Restarted system calls: a signal must not fail a read or write of the simulator.
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) != 0) {
            throw std::runtime_error(std::string("sigaction: ") + std::strerror(errno));
        }
    }
}

SignalPipe::~SignalPipe() {
    for (const int signal : signals_) {
        std::signal(signal, SIG_DFL);
        gWriteFdPlusOne[signal] = 0;
    }
}

}  // namespace tokensim
