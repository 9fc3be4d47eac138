#include "TerminationSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

namespace {

// The three signals, less those the program was started with ignored: whoever
// started it so (nohup, a shell's background job) asked for them to have no
// effect, and blocking them would make sigwait see them after all.
sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

}  // namespace

void TerminationSignals::EndAsByDefault(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // Pending for this thread, it is delivered as soon as this thread lets it
    // through, at the latest when pthread_sigmask returns.
    pthread_kill(pthread_self(), signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    // The default action of all three signals ends the process; should one
    // have been caught or ignored regardless, end it anyway.
    _exit(128 + signal);
}

namespace {

// The lowest signal of `set`, 0 when it is empty.
int FirstOf(const sigset_t& set) {
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
        if (sigismember(&set, signal) == 1) {
            return signal;
        }
    }
    return 0;
}

}  // namespace

void TerminationSignals::BlockInEveryThread() {
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void(int)> onFirst,
                                       std::function<void(int)> onLater,
                                       std::function<bool(int)> handles)
    : onFirst(std::move(onFirst)),
      onLater(std::move(onLater)),
      handles(std::move(handles)),
      awaited(TerminationSet()) {
    if (FirstOf(awaited) != 0) {
        waiter = std::thread([this] { Wait(); });
    }
}

TerminationSignals::~TerminationSignals() {
    if (!waiter.joinable()) {
        return;
    }
    stopping = true;
    // Blocked in the waiter as everywhere, this one stays pending for that
    // thread alone and wakes its sigwait.
    pthread_kill(waiter.native_handle(), FirstOf(awaited));
    waiter.join();
}

void TerminationSignals::Wait() {
    bool first = true;
    for (;;) {
        int signal = 0;
        if (sigwait(&awaited, &signal) != 0) {
            continue;
        }
        if (stopping) {
            return;
        }
        if (handles && handles(signal)) {
            continue;
        }
        if (!first) {
            if (onLater) {
                onLater(signal);
            }
            EndAsByDefault(signal);
        }
        first = false;
        onFirst(signal);
    }
}
