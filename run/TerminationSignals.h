#pragma once
// SIGTERM, SIGINT and SIGHUP taken out of the kernel's hands, so that a
// program decides when it ends: never between two commands of a card run.
// No Qt, so that a command-line front end can use it too.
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
//
// On Windows the signals are the console's control events, each handled on
// a thread the system starts for it: Ctrl+C comes as SIGINT; Ctrl+Break, the
// console closed, the user logging off and the system shutting down come as
// SIGTERM. There is no SIGHUP. The system ends the process a few seconds
// after a close, logoff or shutdown whatever its handler does, so those are
// never a first signal: `onLater` runs for them at once, then the end. An
// event before the object exists, or after it is gone, ends the process as
// by default.
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

class TerminationSignals {
  public:
    // Blocks the three signals in the calling thread and in every thread it
    // starts afterwards. Nothing to do on Windows, whose control events come
    // on threads of their own.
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
    // On Windows the exit status is STATUS_CONTROL_C_EXIT, as the console's
    // default handler gives for every event.
    [[noreturn]] static void EndAsByDefault(int signal);

#ifdef _WIN32
    // What the handler registered with SetConsoleCtrlHandler does with the
    // control event `event`: whether the event was handled (false leaves it
    // to the default handler, which ends the process). Tests call it as the
    // console would, with `end` in place of the end of the process.
    static bool OnConsoleEvent(unsigned long event,
                               const std::function<void(int)>& end = EndAsByDefault);
#endif

    // Stops the waiting thread; signals stay blocked.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    std::function<void(int)> onFirst;
    std::function<void(int)> onLater;
    std::function<bool(int)> handles;
#ifdef _WIN32
    // No event came yet; read and written under the handler's lock.
    bool first = true;
#else
    void Wait();

    // The signals waited for: those of the three not ignored at start.
    sigset_t awaited;
    std::atomic<bool> stopping{false};
    // Started once the fields above exist, and only when there is a signal to
    // wait for.
    std::thread waiter;
#endif
};
