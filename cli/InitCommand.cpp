#include "InitCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "AdminMasterSource.h"
#include "AuditFile.h"
#include "ExitStatus.h"
#include "KeyFile.h"
#include "MaskedCardPassword.h"
#include "OptionValues.h"
#include "Output.h"
#include "ReaderScan.h"
#include "Record.h"
#include "RecordSink.h"
#include "RunChecks.h"
#include "RunRecord.h"
#include "RunRequest.h"
#include "RunsInProgress.h"
#include "SealOptions.h"
#include "SecretSource.h"
#include "SerialListOptions.h"
#include "ShownText.h"
#include "Station.h"
#include "SystemRandom.h"
#include "Terminal.h"
#include "TokenRun.h"
#include "Translation.h"
#include "UnblockCode.h"
#include "WindowTexts.h"
#include "Wipe.h"

namespace {

constexpr const char* kPinName = TrMark("PIN");
constexpr const char* kUnblockCodeName = TrMark("Unblock code");
constexpr const char* kPasswordName = TrMark("Administrative card password");
constexpr const char* kConfirmationWord = TrMark("yes");
#ifdef _WIN32
constexpr const char* kWaitingText = TrMark("waiting for tokens; Ctrl+C ends");
#else
constexpr const char* kWaitingText = TrMark("waiting for tokens; Ctrl+C or SIGTERM ends");
#endif

// Calls `end` when it goes, on every path.
class AtScopeEnd {
  public:
    explicit AtScopeEnd(std::function<void()> end) : end(std::move(end)) {}
    ~AtScopeEnd() { end(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

  private:
    std::function<void()> end;
};

struct Target {
    std::string reader;
    int32_t model = 0;
};

// How the codes are sealed: drawn ones by `sealer` as they are drawn, a given
// one once, up front. Nothing of it without --seal-to.
struct Sealing {
    const Sealer* sealer = nullptr;
    std::optional<SealedCode> given;
};

CardPassword TakePassword(const SecretSource& source) {
    if (source.kind == SecretSource::Kind::Variable) {
        std::optional<CardPassword> password = TakeCardPasswordFromVariable(source.name.c_str());
        if (!password) {
            throw CliError(ExitStatus::NoCardPassword, NoCardPasswordMessage(source.name));
        }
        return *password;
    }
    std::string text = ReadFromSource(source, Tr(kPasswordName));
    std::optional<CardPassword> password = CardPassword::FromText(text);
    SecureWipe(text);
    if (!password) {
        throw CliError(ExitStatus::NoCardPassword, TrFormat("%s from %s must be exactly 8 digits.",
                                                            {Tr(kPasswordName), source.option}));
    }
    return *password;
}

CrKey ReadAdminKey(const std::string& path) {
    CrKey key{};
    int error = 0;
    switch (ReadKeyFile(path, key, &error)) {
        case KeyFileResult::Loaded:
            return key;
        case KeyFileResult::NotFound:
            throw CliError(ExitStatus::NoInput, TrFormat("Key file not found: %s", {path}));
        case KeyFileResult::CannotOpen:
        case KeyFileResult::ReadFailed:
            throw CliError(ExitStatus::NoInput, TrFormat("The key file %s cannot be read: %s",
                                                         {path, std::strerror(error)}));
        case KeyFileResult::WrongFormat:
            break;
    }
    throw CliError(ExitStatus::BadInput,
                   TrFormat("The key file %s must be a regular file of exactly 16 bytes", {path}));
}

// A master gives each token a key of its own: no other key, no unblock code.
// Its descriptor is read to its end, so it is no other secret's.
void RefuseMasterCombinations(const InitOptions& options, const SecretSource& pinSource,
                              const SecretSource& codeSource) {
    if (!options.adminMaster) {
        return;
    }
    if (options.adminKeyFile) {
        throw CliError(ExitStatus::Usage,
                       Tr("--admin-master and --admin-key-file exclude each other"));
    }
    if (codeSource.kind != SecretSource::Kind::None) {
        throw CliError(ExitStatus::Usage,
                       Tr("--admin-master takes the unblock code's place: give no --unblock-code"));
    }
    if (pinSource.kind == SecretSource::Kind::Fd && options.adminMaster->starts_with("fd:") &&
        ParseCodeSource(*options.adminMaster, false, "--admin-master").fd == pinSource.fd) {
        throw CliError(ExitStatus::Usage,
                       Tr("The PIN and the administrative master key cannot be read from one "
                          "descriptor"));
    }
}

// One unblock code drawn from the system's random source, into `code` itself.
void DrawUnblockCode(std::optional<std::string>& code) {
    try {
        GenerateUnblockCodeInto(code.emplace());
    } catch (const SystemRandomError&) {
        throw CliError(ExitStatus::Unavailable, Tr("The system gave no random numbers"));
    }
}

// A code from its source: asked twice on the terminal, or read.
std::string ReadCode(const SecretSource& source, const std::string& what) {
    if (source.kind != SecretSource::Kind::Prompt) {
        return ReadFromSource(source, what);
    }
    std::string first = AskHidden(what + ": ");
    std::string second = AskHidden(TrFormat("%s again: ", {what}));
    const bool same = first == second;
    SecureWipe(second);
    if (!same) {
        SecureWipe(first);
        throw CliError(ExitStatus::BadInput, TrFormat("%s: the two entries differ", {what}));
    }
    return first;
}

std::vector<Target> ResolveTargets(const InitOptions& options, pcsc::WinPCSC& api) {
    const std::vector<ScannedReader> readers = ScanReaders(api);
    std::vector<Target> targets;
    if (options.all) {
        for (const ScannedReader& reader : readers) {
            if (ModelOf(reader.content) != 0) {
                targets.push_back({reader.name, ModelOf(reader.content)});
            }
        }
        if (targets.empty()) {
            throw CliError(ExitStatus::Unavailable, Tr("No reader holds a recognized token"));
        }
        return targets;
    }
    for (const std::string& name : options.readers) {
        const auto reader =
            std::find_if(readers.begin(), readers.end(),
                         [&name](const ScannedReader& r) { return r.name == name; });
        if (reader == readers.end()) {
            throw CliError(ExitStatus::Unavailable,
                           TrFormat("Reader not found: %s", {ShownText(name)}));
        }
        if (ModelOf(reader->content) == 0) {
            throw CliError(ExitStatus::Unavailable,
                           TrFormat("The reader %s holds no recognized token", {ShownText(name)}));
        }
        const bool named = std::any_of(targets.begin(), targets.end(),
                                       [&name](const Target& t) { return t.reader == name; });
        if (!named) {
            targets.push_back({name, ModelOf(reader->content)});
        }
    }
    return targets;
}

// `what`: the lines naming what is destroyed, after the question's first.
void Confirm(const std::string& heading, const std::string& what, bool yes) {
    if (yes) {
        return;
    }
    if (!InteractiveTerminal()) {
        throw CliError(ExitStatus::Usage,
                       Tr("No terminal to confirm on: to initialize without asking, give --yes"));
    }
    // The word to type is the operator's language's, as the question is.
    const std::string word = Tr(kConfirmationWord);
    const std::string question = TrFormat("%s will be destroyed beyond recovery:\n", {heading}) +
                                 what + TrFormat("Type \"%s\" to go on: ", {word});
    if (AskLine(question) != word) {
        throw CliError(ExitStatus::Usage,
                       Tr("The initialization was not confirmed: nothing changed"));
    }
}

void Confirm(const std::vector<Target>& targets, bool yes) {
    std::string what;
    for (const Target& target : targets) {
        what += "  " + ShownText(target.reader) + ": " + ModelName(target.model) + "\n";
    }
    Confirm(Tr("Every key and all data on these tokens"), what, yes);
}

// init --wait: the checks of a token's request once, for all; the service
// asked once, so that a missing one ends here; then the station until it
// stops, and the summary.
int ServeStation(const InitOptions& options, RunRequest base, const MaskedCardPassword& password,
                 bool drawCodes, const Sealing& sealing, SerialLists lists, const InitHooks& hooks,
                 pcsc::WinPCSC& api, Journal& journal, std::optional<AuditFile> auditFile) {
    {
        // A copy of the codes for the check only: gone (wiped) before the
        // station serves.
        RunRequest check = base;
        check.reader = options.readers.empty() ? "*" : options.readers.front();
        if (drawCodes) {
            DrawUnblockCode(check.unblockCode);
        }
        if (const std::optional<RequestProblem> problem = CheckRequest(check)) {
            throw CliError(ExitStatus::BadInput, ProblemText(*problem));
        }
    }
    ScanReaders(api);

    std::string what;
    for (const std::string& reader : options.readers) {
        what += "  " + ShownText(reader) + "\n";
    }
    Confirm(options.readers.empty()
                ? Tr("Every key and all data on each token inserted into any reader")
                : Tr("Every key and all data on each token inserted into these readers"),
            what, options.yes);

    Output output({}, false);
    RecordSink sink(output, options.json, journal, std::move(auditFile),
                    NewRunStamp(options.station, options.batch, options.assignee));
    StationSettings settings;
    settings.readers = options.readers;
    settings.includePresent = options.includePresent;
    settings.again = options.again;
    settings.count = options.count;
    settings.drawCodes = drawCodes;
    if (drawCodes && sealing.sealer != nullptr) {
        settings.sealDrawn = [sealer = sealing.sealer](const std::string& code) {
            return sealer->Seal(code);
        };
    }
    settings.sealedGiven = sealing.given;
    settings.lists = std::move(lists);
    settings.reloadLists = [&options] { return LoadSerialLists(options); };
    // From here on its secrets are held masked only.
    Station station(settings, std::move(base), password, sink, api);
    std::vector<RecordOutcome> outcomes;
    {
        // The signal handling lets go of the station before it goes; a first
        // signal from then on lets the end go on (the summary, the status).
        const AtScopeEnd serving([&hooks] {
            if (hooks.stationServing) {
                hooks.stationServing(nullptr, nullptr);
            }
        });
        if (hooks.stationServing) {
            hooks.stationServing(&station, &output);
        }
        outcomes = station.Serve([&output] { output.Notice(Tr(kWaitingText)); },
                                 [&output](const std::string& text) { output.Notice(text); });
    }
    sink.Drain();
    output.Finish();
    WriteAll(STDERR_FILENO, SummaryLine(outcomes));
    if (sink.Failed()) {
        return static_cast<int>(ExitStatus::RecordFailed);
    }
    if (station.SealFailed()) {
        return static_cast<int>(ExitStatus::SealFailed);
    }
    return static_cast<int>(StatusOfOutcomes(outcomes));
}

TokenRecord RunOne(const Target& target, const RunRequest& request,
                   const std::optional<SealedCode>& sealed, const MaskedCardPassword& password,
                   bool drawnCode, const SerialLists& lists, Output& output, std::size_t index,
                   RunsInProgress& runs, pcsc::WinPCSC& api) {
    const auto start = std::chrono::steady_clock::now();
    RunSettings settings;
    settings.model = target.model;
    settings.readSerial = true;
    settings.progress = [&output, index](int percent) { output.Progress(index, percent); };
    // Known to a record of this run should the program's end cut it.
    std::optional<std::string> refusal;
    settings.goOn = [&runs, &lists, &refusal, index](const Serial& serial) {
        runs.NoteSerial(index, serial);
        refusal = lists.RefusalOf(serial);
        return !refusal;
    };
    const RunResult result = RunToken(request, settings, password.Unmask(), api);
    TokenRecord record = RecordOfRun(request, target.model, drawnCode, result, start);
    AttachSealedCode(record, sealed);
    if (result.outcome == RunOutcome::Skipped && refusal) {
        record.outcome = RecordOutcome::Refused;
        record.error = *refusal;
        // Nothing was written: a drawn code is nobody's.
        if (record.unblockCode) {
            SecureWipe(*record.unblockCode);
            record.unblockCode.reset();
        }
    }
    return record;
}

}  // namespace

int RunInit(const InitOptions& options, const InitHooks& hooks, pcsc::WinPCSC& api,
            Journal& journal) {
    RefuseEmptyValues(options);
    // A station serves every reader unless told which.
    if (options.readers.empty() && !options.all && !options.wait) {
        throw CliError(ExitStatus::Usage, Tr("Name a reader (--reader) or --all"));
    }
    const SecretSource pinSource = ParseCodeSource(options.pin, false, "--pin");
    const SecretSource codeSource = ParseCodeSource(options.unblockCode, true, "--unblock-code");
    const SecretSource passwordSource = ParsePasswordSource(options.cardPassword);
    CheckSealOptions(options, codeSource);
    if (options.adminKeyFile && codeSource.kind != SecretSource::Kind::None) {
        throw CliError(
            ExitStatus::Usage,
            Tr("--admin-key-file takes the unblock code's place: give no --unblock-code"));
    }
    RefuseMasterCombinations(options, pinSource, codeSource);
    if (pinSource.kind == SecretSource::Kind::Fd && codeSource.kind == SecretSource::Kind::Fd &&
        pinSource.fd == codeSource.fd) {
        throw CliError(ExitStatus::Usage,
                       Tr("The PIN and the unblock code cannot be read from one descriptor"));
    }

    // Taken first: out of the environment block as early as possible.
    // Masked at once: a station may hold it for hours; each run unmasks it
    // for itself.
    const MaskedCardPassword password(TakePassword(passwordSource));
    // A bad list stops the program before the audit file is made.
    SerialLists lists = LoadSerialLists(options);
    // Before any card is touched: a record that could not be kept would come
    // too late.
    std::optional<AuditFile> auditFile;
    if (options.auditFile) {
        auditFile.emplace(AuditFile::Open(*options.auditFile));
    }
    // Every keeper checked before any card is touched.
    const std::unique_ptr<Sealer> sealer = MakeSealer(options);

    RunRequest base;
    base.pinTries = options.pinTries;
    base.label = options.label;
    if (options.adminKeyFile) {
        base.adminKey = ReadAdminKey(*options.adminKeyFile);
    }
    if (options.adminMaster) {
        base.adminMaster = ReadAdminMaster(*options.adminMaster);
    }
    base.pin = ReadCode(pinSource, Tr(kPinName));
    const bool drawCodes = codeSource.kind == SecretSource::Kind::Random;
    if (codeSource.kind != SecretSource::Kind::None && !drawCodes) {
        base.unblockCode = ReadCode(codeSource, Tr(kUnblockCodeName));
    }
    Sealing sealing;
    sealing.sealer = sealer.get();
    if (sealer && base.unblockCode) {
        sealing.given = SealOrFail(*sealer, *base.unblockCode);
    }
    // A record repeats a drawn code in plain only when it is not sealed.
    const bool plainCodes = drawCodes && !sealer;
    if (options.wait) {
        return ServeStation(options, std::move(base), password, drawCodes, sealing,
                            std::move(lists), hooks, api, journal, std::move(auditFile));
    }

    const std::vector<Target> targets = ResolveTargets(options, api);
    std::vector<RunRequest> requests;
    std::vector<std::optional<SealedCode>> sealed;
    for (const Target& target : targets) {
        RunRequest request = base;
        request.reader = target.reader;
        if (drawCodes) {
            DrawUnblockCode(request.unblockCode);
        }
        // Each code sealed before any run begins: none reaches a card
        // without its sealed form in hand.
        sealed.push_back(drawCodes && sealer ? SealOrFail(*sealer, *request.unblockCode)
                                             : sealing.given);
        // Nothing is ever skipped here: no key held down to relax a check.
        if (const std::optional<RequestProblem> problem = CheckRequest(request)) {
            throw CliError(ExitStatus::BadInput, ProblemText(*problem));
        }
        requests.push_back(std::move(request));
    }

    Confirm(targets, options.yes);

    std::vector<std::string> names;
    for (const Target& target : targets) {
        names.push_back(target.reader);
    }
    Output output(names, StandardErrorIsTerminal());
    RecordSink sink(output, options.json, journal, std::move(auditFile),
                    NewRunStamp(options.station, options.batch, options.assignee));
    std::vector<RunsInProgress::Run> runList;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        runList.push_back({requests[i], targets[i].model, sealed[i]});
    }
    RunsInProgress runs(std::move(runList), plainCodes, sink);
    std::vector<RecordOutcome> outcomes(targets.size());
    {
        // The signal handling lets go of the runs and their output before
        // they go.
        const AtScopeEnd running([&hooks] {
            if (hooks.runsStarting) {
                hooks.runsStarting(nullptr, nullptr);
            }
        });
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const auto run = [&, i] {
                runs.AwaitBegin();
                const TokenRecord record = RunOne(targets[i], requests[i], sealed[i], password,
                                                  plainCodes, lists, output, i, runs, api);
                outcomes[i] = record.outcome;
                runs.Publish(i, record);
            };
            try {
                threads.emplace_back(run);
            } catch (const std::system_error& error) {
                // Nothing was sent to this token.
                RunResult failed;
                failed.text = std::string("Не вдалося запустити ініціалізацію: ") + error.what();
                const TokenRecord record = RecordOfRun(requests[i], targets[i].model, false, failed,
                                                       std::chrono::steady_clock::now());
                outcomes[i] = record.outcome;
                runs.Publish(i, record);
            }
        }
        // Every run's thread exists before any begins: a signal sees either
        // none of them begun or all.
        if (hooks.runsStarting) {
            hooks.runsStarting(&output, &runs);
        }
        runs.Begin();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    sink.Drain();
    output.Finish();

    if (sink.Failed()) {
        return static_cast<int>(ExitStatus::RecordFailed);
    }
    return static_cast<int>(StatusOfOutcomes(outcomes));
}
