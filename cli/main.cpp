// ktinit-cli: the command-line front end of the run layer.
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <mutex>
#include <string>

#include "CommandLine.h"
#include "ExitStatus.h"
#include "Output.h"
#include "ProcessHardening.h"
#include "RunsInProgress.h"
#include "Station.h"
#include "Terminal.h"
#include "TerminationSignals.h"
#include "Translation.h"

namespace {

std::mutex runsMutex;
bool runsInProgress = false;
// The station serving, in station mode.
Station* station = nullptr;
// What the runs or the station write through, while they do: a notice goes
// there so that it never lands inside a progress line.
Output* output = nullptr;
// init's runs, while they go on.
RunsInProgress* runs = nullptr;

void Notice(const std::string& text) {
    if (output != nullptr) {
        output->Notice(text);
    } else {
        WriteAll(STDERR_FILENO, std::string("ktinit-cli: ") + text + "\n");
    }
}

// Outside runs a signal ends the program as it would by default; during them
// the runs finish and are recorded first, and a station stops accepting
// tokens (a second signal ends the program at once).
void OnFirstSignal(int signal) {
    const std::lock_guard lock(runsMutex);
    if (station != nullptr) {
        station->Stop();
        Notice(
            Tr("no further tokens are accepted; the program ends once the current "
               "initializations have finished"));
        return;
    }
    if (runsInProgress) {
        Notice(Tr("the program ends once the current initializations have finished"));
        return;
    }
    RestoreTerminalEcho();
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

// The end comes at once: the runs it cuts are recorded first.
void OnLaterSignal(int) {
    const std::lock_guard lock(runsMutex);
    if (station != nullptr) {
        station->Cut();
    } else if (runs != nullptr) {
        runs->Cut();
    }
}

void Error(const std::string& text) {
    WriteAll(STDERR_FILENO, "ktinit-cli: " + text + "\n");
}

}  // namespace

int main(int argc, char* argv[]) {
    // The program's texts follow the locale; the system's own (strerror)
    // too. Numbers keep the C locale's form, which the options are read in.
    std::setlocale(LC_MESSAGES, "");
    SetLanguage(LanguageFromEnvironment());
    // Before any thread: every thread inherits the mask, and the program
    // decides when a termination signal ends it.
    TerminationSignals::BlockInEveryThread();
    // A reader of the output that went away never ends a run: writes fail
    // with EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit reached by the audit file: its write fails
    // and is reported, the runs go on.
    ::signal(SIGXFSZ, SIG_IGN);
    if (!HardenProcess()) {
        Error(Tr("the process could not be protected from memory dumps"));
    }
    const TerminationSignals signals(OnFirstSignal, OnLaterSignal);

    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (!parsed.commandLine) {
        return parsed.status;
    }
    try {
        if (parsed.commandLine->command == CommandLine::Command::List) {
            return RunList(parsed.commandLine->list);
        }
        InitHooks hooks;
        hooks.runsStarting = [](Output* runsOutput, RunsInProgress* started) {
            const std::lock_guard lock(runsMutex);
            // Stays set once the runs ended: their results are being told.
            runsInProgress = true;
            output = runsOutput;
            runs = started;
        };
        hooks.stationServing = [](Station* serving, Output* stationOutput) {
            const std::lock_guard lock(runsMutex);
            station = serving;
            output = stationOutput;
        };
        return RunInit(parsed.commandLine->init, hooks);
    } catch (const CliError& error) {
        Error(error.what());
        return static_cast<int>(error.Status());
    } catch (const std::exception& error) {
        Error(error.what());
        return static_cast<int>(ExitStatus::Unavailable);
    }
}
