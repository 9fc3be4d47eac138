#pragma once
// SIGTERM, SIGINT and SIGHUP taken out of the kernel's hands, so that a
// program decides when it ends: never between two commands of a card run.
// POSIX only; no Qt, so that a command-line front end can use it too.
//
// BlockInEveryThread() must run first in main, before any thread exists
// (threads inherit the mask). A TerminationSignals object then waits for the
// signals in a thread of its own: the first one calls `onFirst` (on that
// thread), any later one calls `onLater` when given, then ends the program as
// that signal does by default. A signal `handles` takes (a station's SIGHUP,
// which re-reads its lists) is neither first nor later: it ends nothing.
// Signals that arrived before the object existed are pending and are taken
// once it does. A signal the program was started with ignored (nohup, a
// shell's background job) stays ignored.
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

class TerminationSignals {
  public:
    // Blocks the three signals in the calling thread and in every thread it
    // starts afterwards.
    static void BlockInEveryThread();

    // `onLater` runs on the waiting thread right before the program ends: the
    // last word on whatever the end cuts short.
    // `handles` runs on the waiting thread for every signal before the rule
    // of the first and later ones, and returns whether it dealt with it.
    explicit TerminationSignals(std::function<void(int signal)> onFirst,
                                std::function<void(int signal)> onLater = {},
                                std::function<bool(int signal)> handles = {});
    // Ends the process as `signal` does when nobody handles it, from any
    // thread: for a first signal that comes while there is nothing to finish.
    [[noreturn]] static void EndAsByDefault(int signal);

    // Stops the waiting thread; signals stay blocked.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    void Wait();

    std::function<void(int)> onFirst;
    std::function<void(int)> onLater;
    std::function<bool(int)> handles;
    // The signals waited for: those of the three not ignored at start.
    sigset_t awaited;
    std::atomic<bool> stopping{false};
    // Started once the fields above exist, and only when there is a signal to
    // wait for.
    std::thread waiter;
};
