// ktinit-cli: the command-line front end of the run layer.
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ExitStatus.h"
#include "Output.h"
#include "ProcessHardening.h"
#include "RunsInProgress.h"
#include "Station.h"
#include "Terminal.h"
#include "TerminationSignals.h"
#include "Translation.h"
#ifdef _WIN32
#include "WindowsArguments.h"
#endif

namespace {

// What a termination signal meets. The lock is never held while anything is
// written or waited for: the second signal's end is never held up.
std::mutex stateMutex;
enum class Phase {
    // No run began: the program ends as the signal does by default.
    Before,
    // init's runs go on; they finish and are recorded first.
    Runs,
    // A station serves; it stops accepting tokens.
    Station,
    // The runs or the station are over: their records, the summary and the
    // status are on their way out.
    Ending,
};
Phase phase = Phase::Before;
Station* station = nullptr;
// What the runs or the station write through, while they do: a notice goes
// there so that it never lands inside a progress line, and never waits for
// a stalled terminal.
Output* output = nullptr;
RunsInProgress* runs = nullptr;

// The first signal only tells and sets a flag: the program ends by itself
// once what it does finished; a second one ends it at once.
void OnFirstSignal(int signal) {
    const std::lock_guard lock(stateMutex);
    switch (phase) {
        case Phase::Before:
            RestoreTerminalEcho();
            TerminationSignals::EndAsByDefault(signal);
        case Phase::Station:
            station->Stop();
            output->Notice(
                Tr("no further tokens are accepted; the program ends once the current "
                   "initializations have finished"));
            return;
        case Phase::Runs:
            output->Notice(Tr("the program ends once the current initializations have finished"));
            return;
        case Phase::Ending:
            return;
    }
}

#ifndef _WIN32
// A station takes SIGHUP as the word to read its serial lists again, and
// serves on; anywhere else SIGHUP ends the program as SIGTERM does. Windows
// has no such signal: a station there reads its lists at start only.
bool OnHangup(int signal) {
    const std::lock_guard lock(stateMutex);
    if (signal != SIGHUP || phase != Phase::Station) {
        return false;
    }
    station->Reload();
    return true;
}
#endif

// The end comes at once: the runs it cuts are recorded first, as far as the
// output lets them be within a moment.
void OnLaterSignal(int) {
    const std::lock_guard lock(stateMutex);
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
#ifdef _WIN32
    // The arguments in UTF-8, as every text of the program.
    const std::vector<std::string> arguments = Utf8Arguments();
    std::vector<const char*> utf8Argv;
    for (const std::string& argument : arguments) {
        utf8Argv.push_back(argument.c_str());
    }
    utf8Argv.push_back(nullptr);
    const int argumentCount = arguments.empty() ? argc : static_cast<int>(arguments.size());
    const char* const* argumentValues = arguments.empty() ? argv : utf8Argv.data();
#else
    const int argumentCount = argc;
    const char* const* argumentValues = argv;
    // The program's texts follow the locale; the system's own (strerror)
    // too. Numbers keep the C locale's form, which the options are read in.
    std::setlocale(LC_MESSAGES, "");
#endif
    SetLanguage(LanguageFromEnvironment());
    // Before any thread: every thread inherits the mask, and the program
    // decides when a termination signal ends it.
    TerminationSignals::BlockInEveryThread();
#ifndef _WIN32
    // A reader of the output that went away never ends a run: writes fail
    // with EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit reached by the audit file: its write fails
    // and is reported, the runs go on.
    ::signal(SIGXFSZ, SIG_IGN);
#endif
    if (!HardenProcess()) {
        Error(Tr("the process could not be protected from memory dumps"));
    }
#ifdef _WIN32
    const TerminationSignals signals(OnFirstSignal, OnLaterSignal);
#else
    const TerminationSignals signals(OnFirstSignal, OnLaterSignal, OnHangup);
#endif

    const ParsedCommandLine parsed = ParseCommandLine(argumentCount, argumentValues);
    if (!parsed.commandLine) {
        return parsed.status;
    }
    try {
        if (parsed.commandLine->command == CommandLine::Command::List) {
            return RunList(parsed.commandLine->list);
        }
        if (parsed.commandLine->command == CommandLine::Command::DeriveKey) {
            return RunDeriveKey(parsed.commandLine->deriveKey);
        }
        if (parsed.commandLine->command == CommandLine::Command::AuditVerify) {
            return RunAuditVerify(parsed.commandLine->auditVerify);
        }
        if (parsed.commandLine->command == CommandLine::Command::Inventory) {
            return RunInventory(parsed.commandLine->inventory);
        }
        InitHooks hooks;
        hooks.runsStarting = [](Output* runsOutput, RunsInProgress* started) {
            const std::lock_guard lock(stateMutex);
            phase = started != nullptr ? Phase::Runs : Phase::Ending;
            output = runsOutput;
            runs = started;
            if (started != nullptr) {
                started->Begin();
            }
        };
        hooks.stationServing = [](Station* serving, Output* stationOutput) {
            const std::lock_guard lock(stateMutex);
            phase = serving != nullptr ? Phase::Station : Phase::Ending;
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
