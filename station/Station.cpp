#include "Station.h"

#include <algorithm>
#include <system_error>

#include "CardErrors.h"
#include "ReaderScan.h"
#include "RunRecord.h"
#include "SealError.h"
#include "SystemRandom.h"
#include "TokenRun.h"
#include "Translation.h"
#include "UnblockCode.h"
#include "Wipe.h"

namespace {

// Bounds each wait on the readers, so that a stop is seen even when the
// watcher's wake-up missed its wait.
constexpr unsigned kWatchMs = 1000;

// Contexts kept for readers with no run in progress are let go beyond this
// many: a reader's name can change with each device plugged in.
constexpr std::size_t kMaxKeptContexts = 32;

}  // namespace

std::string SummaryLine(const std::vector<RecordOutcome>& outcomes) {
    const auto count = [&outcomes](RecordOutcome outcome) {
        return std::to_string(std::count(outcomes.begin(), outcomes.end(), outcome));
    };
    return TrFormat("Summary: initialized %s, partly %s, failed %s, skipped %s, refused %s",
                    {count(RecordOutcome::Initialized), count(RecordOutcome::PartlyInitialized),
                     count(RecordOutcome::Failed), count(RecordOutcome::Skipped),
                     count(RecordOutcome::Refused)}) +
           "\n";
}

std::string WatchTroubleText(LONG rc) {
    return TrFormat("The readers cannot be watched: %s",
                    {CardErrorText(PcscCode(rc), kNoCardStatus)});
}

Station::Station(StationSettings settings, RunRequest base, const MaskedCardPassword& password,
                 RecordSink& sink, pcsc::WinPCSC& api, WatchClock& clock)
    : settings(std::move(settings)),
      base(std::move(base)),
      password(password),
      sink(sink),
      api(api),
      watcher(this->settings.includePresent, api, this->settings.readers, clock),
      lists(this->settings.lists) {
    // A record that could not be written ends the serving: told at once.
    sink.OnFailure([this] { watcher.Wake(); });
}

Station::~Station() {
    sink.OnFailure({});
    Stop();
    // Serve() joined them unless it ended by an exception.
    for (ActiveRun& run : runs) {
        if (run.thread.joinable()) {
            run.thread.join();
        }
    }
}

void Station::Stop() {
    // No lock: the signal handling calls this and must never wait.
    stopping = true;
    watcher.Wake();
}

void Station::Reload() {
    // No lock, as Stop().
    reloadAsked = true;
    watcher.Wake();
}

void Station::ReloadLists(const std::function<void(const std::string&)>& trouble) {
    std::string told;
    try {
        SerialLists fresh = settings.reloadLists ? settings.reloadLists() : SerialLists{};
        told = Tr("the serial lists were read again");
        const std::lock_guard lock(mutex);
        lists = std::move(fresh);
    } catch (const std::runtime_error& error) {
        told = TrFormat("%s; the serial lists in force are kept", {error.what()});
    }
    if (trouble) {
        trouble(told);
    }
}

bool Station::Served(const std::string& reader) const {
    return settings.readers.empty() || std::find(settings.readers.begin(), settings.readers.end(),
                                                 reader) != settings.readers.end();
}

bool Station::CountReached() const {
    return settings.count > 0 && initialized >= settings.count;
}

bool Station::Busy(const std::string& reader) const {
    return std::any_of(runs.begin(), runs.end(), [&reader](const ActiveRun& run) {
        return !run.done && run.request.reader == reader;
    });
}

void Station::ReapFinished() {
    for (auto it = runs.begin(); it != runs.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        // Past its record: only the thread's own end is left to wait for.
        if (it->thread.joinable()) {
            it->thread.join();
        }
        it = runs.erase(it);
    }
}

void Station::StartPending() {
    for (auto it = pending.begin(); it != pending.end();) {
        // A code that could not be sealed stops the station at once.
        if (sealFailed) {
            return;
        }
        if (Busy(it->first)) {
            ++it;
            continue;
        }
        // With a count, never more runs than tokens still to initialize: a
        // run that fails gives its place to the next token waiting.
        if (settings.count > 0 && initialized + static_cast<int>(runs.size()) >= settings.count) {
            return;
        }
        Start(it->first, it->second);
        it = pending.erase(it);
    }
}

void Station::Publish(TokenRecord& record) {
    outcomes.push_back(record.outcome);
    sink.Publish(record);
}

void Station::Start(const std::string& reader, int32_t model) {
    ActiveRun& run = runs.emplace_back();
    run.request = base.Public();
    run.request.reader = reader;
    run.model = model;
    run.start = std::chrono::steady_clock::now();
    std::optional<std::string> failure;
    if (settings.drawCodes) {
        try {
            GenerateUnblockCodeInto(run.request.unblockCode.emplace());
        } catch (const SystemRandomError&) {
            failure = "Не вдалося отримати випадкові числа від системи";
        }
        // Sealed before the run begins: a code never reaches a card without
        // its sealed form in hand.
        if (!failure && settings.sealDrawn) {
            try {
                run.sealed = settings.sealDrawn(*run.request.unblockCode);
            } catch (const SealError& error) {
                failure = std::string("Не вдалося запечатати код розблокування: ") + error.what();
                // As a record that could not be written: no further token.
                sealFailed = true;
                watcher.Wake();
            }
        }
    } else {
        run.sealed = settings.sealedGiven;
    }
    if (!failure) {
        try {
            run.thread = std::thread([this, &run] { RunThread(run); });
            return;
        } catch (const std::system_error& error) {
            failure = std::string("Не вдалося запустити ініціалізацію: ") + error.what();
        }
    }
    // Nothing was sent to this token.
    run.done = true;
    TokenRecord record = RecordOfRun(run.request, model, false, RunResult{}, run.start);
    record.outcome = RecordOutcome::Failed;
    record.error = *failure;
    Publish(record);
}

void Station::RunThread(ActiveRun& run) {
    RunSettings runSettings;
    runSettings.model = run.model;
    runSettings.readSerial = true;
    runSettings.goOn = [this, &run](const Serial& serial) {
        const std::lock_guard lock(mutex);
        run.serial = serial;
        run.refusal = lists.RefusalOf(serial);
        if (run.refusal) {
            return false;
        }
        return settings.again || !initializedSerials.contains(serial);
    };
    ReaderContext* context = nullptr;
    {
        const std::lock_guard lock(mutex);
        context = &ContextFor(run.request.reader);
    }
    const RunResult result = [&] {
        // The secrets in plain only while the run stages them: this copy wipes
        // them when it goes.
        RunRequest staged = run.request;
        base.UnmaskInto(staged);
        return context->Run(staged, runSettings, password.Unmask());
    }();
    TokenRecord record = RecordOfRun(run.request, run.model, PlainCodes(), result, run.start);
    AttachSealedCode(record, run.sealed);
    if (result.outcome == RunOutcome::Skipped) {
        record.error = kAlreadyInitializedText;
        if (run.refusal) {
            record.outcome = RecordOutcome::Refused;
            record.error = *run.refusal;
        }
        // Nothing was written: the drawn code is nobody's.
        if (record.unblockCode) {
            SecureWipe(*record.unblockCode);
            record.unblockCode.reset();
        }
    }
    Finish(run, record);
}

ReaderContext& Station::ContextFor(const std::string& reader) {
    if (contexts.size() >= kMaxKeptContexts) {
        std::erase_if(contexts, [this, &reader](const auto& entry) {
            return entry.first != reader && !Busy(entry.first);
        });
    }
    return contexts.try_emplace(reader, api).first->second;
}

void Station::Finish(ActiveRun& run, TokenRecord& record) {
    const std::lock_guard lock(mutex);
    run.done = true;
    if (cut) {
        return;
    }
    if (record.outcome == RecordOutcome::Initialized) {
        ++initialized;
        if (record.serial) {
            initializedSerials.insert(*record.serial);
        }
    }
    Publish(record);
    // The loop may start a token waiting for this reader, or end.
    watcher.Wake();
}

void Station::Cut() {
    {
        const std::lock_guard lock(mutex);
        if (cut) {
            return;
        }
        cut = true;
        for (ActiveRun& run : runs) {
            if (run.done) {
                continue;
            }
            TokenRecord record =
                CutRecord(run.request, run.model, PlainCodes(), run.serial, run.start);
            AttachSealedCode(record, run.sealed);
            Publish(record);
        }
    }
    sink.Drain(kCutRecordsBound);
}

std::vector<RecordOutcome> Station::Serve(const std::function<void()>& watching,
                                          const std::function<void(const std::string&)>& trouble) {
    bool told = false;
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            ReapFinished();
            // A record that could not be written, to standard output or the
            // audit file: no further token, a drawn code would be lost.
            // So is a code that could not be sealed.
            const bool accepting =
                !stopping && !cut && !CountReached() && !sink.Failed() && !sealFailed;
            if (!accepting && runs.empty()) {
                return outcomes;
            }
            if (accepting) {
                StartPending();
            }
        }
        const WatchEvents events = watcher.Wait(kWatchMs);
        if (events.trouble && trouble) {
            trouble(WatchTroubleText(*events.trouble));
        }
        if (reloadAsked.exchange(false)) {
            ReloadLists(trouble);
        }
        if (!told && watcher.Looked()) {
            told = true;
            if (watching) {
                watching();
            }
        }
        const std::lock_guard lock(mutex);
        for (const std::string& reader : events.departures) {
            pending.erase(reader);
        }
        for (const TokenArrival& arrival : events.arrivals) {
            const int32_t model =
                ModelOf(ContentOfAtr(arrival.atr.data(), static_cast<int>(arrival.atr.size())));
            if (model != 0 && Served(arrival.reader)) {
                pending[arrival.reader] = model;
            }
        }
    }
}
