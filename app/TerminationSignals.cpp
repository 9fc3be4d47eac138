#include "TerminationSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

namespace {

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Ends the process as `signal` does when nobody handles it.
[[noreturn]] void DefaultAction(int signal) {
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

}  // namespace

void TerminationSignals::BlockInEveryThread() {
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void(int)> onFirst)
    : onFirst(std::move(onFirst)), waiter([this] { Wait(); }) {}

TerminationSignals::~TerminationSignals() {
    stopping = true;
    // Blocked in the waiter as everywhere, this one stays pending for that
    // thread alone and wakes its sigwait.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
}

void TerminationSignals::Wait() {
    const sigset_t set = TerminationSet();
    bool first = true;
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            continue;
        }
        if (stopping) {
            return;
        }
        if (!first) {
            DefaultAction(signal);
        }
        first = false;
        onFirst(signal);
    }
}
