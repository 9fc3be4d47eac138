#include "StopSignal.h"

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

volatile std::sig_atomic_t gStopWriteFd = -1;

extern "C" void OnStopSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // Full pipe: a stop is already pending, nothing is lost.
    [[maybe_unused]] const ssize_t ignored = ::write(gStopWriteFd, &byte, 1);
    errno = savedErrno;
}

void Install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) != 0) {
        throw std::runtime_error(std::string("sigaction: ") + std::strerror(errno));
    }
}

}  // namespace

StopSignal::StopSignal() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    readEnd_.Reset(ends[0]);
    writeEnd_.Reset(ends[1]);
    gStopWriteFd = writeEnd_.Get();
    Install(SIGTERM, OnStopSignal);
    Install(SIGINT, OnStopSignal);
    Install(SIGPIPE, SIG_IGN);
}

StopSignal::~StopSignal() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    gStopWriteFd = -1;
}

}  // namespace tokensim
