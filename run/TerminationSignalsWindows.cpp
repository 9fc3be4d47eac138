// The console's control events in place of the POSIX signals.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "TerminationSignals.h"

namespace {

// The object whose callbacks the events reach; one at a time. The lock is
// held while a callback runs, so that an event and the object's end never
// cross, and events are taken one after the other as on POSIX.
std::mutex instanceMutex;
TerminationSignals* instance = nullptr;

int SignalOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return SIGTERM;
        default:
            return 0;
    }
}

// The events after which the system ends the process by itself, whatever the
// handler does or returns.
bool EndsAnyway(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI ConsoleHandler(DWORD event) {
    return TerminationSignals::OnConsoleEvent(event) ? TRUE : FALSE;
}

}  // namespace

void TerminationSignals::EndAsByDefault(int) {
    // At once, as the default handler does, without running anything that
    // the other threads might still be in the middle of.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

void TerminationSignals::BlockInEveryThread() {}

TerminationSignals::TerminationSignals(std::function<void(int)> onFirst,
                                       std::function<void(int)> onLater,
                                       std::function<bool(int)> handles)
    : onFirst(std::move(onFirst)), onLater(std::move(onLater)), handles(std::move(handles)) {
    {
        const std::lock_guard lock(instanceMutex);
        instance = this;
    }
    ::SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

TerminationSignals::~TerminationSignals() {
    ::SetConsoleCtrlHandler(ConsoleHandler, FALSE);
    const std::lock_guard lock(instanceMutex);
    if (instance == this) {
        instance = nullptr;
    }
}

bool TerminationSignals::OnConsoleEvent(unsigned long event, const std::function<void(int)>& end) {
    const int signal = SignalOf(event);
    if (signal == 0) {
        return false;
    }
    const std::lock_guard lock(instanceMutex);
    TerminationSignals* const self = instance;
    if (self == nullptr) {
        return false;
    }
    if (self->handles && self->handles(signal)) {
        return true;
    }
    if (!self->first || EndsAnyway(event)) {
        self->first = false;
        if (self->onLater) {
            self->onLater(signal);
        }
        end(signal);
        return true;
    }
    self->first = false;
    self->onFirst(signal);
    return true;
}
