#pragma once
// ktinit-cli init --wait: a provisioning station. It watches the readers
// (TokenWatcher) and initializes each recognized token that arrives in a
// reader it serves, each run in a thread of its own on the PC/SC context the
// station keeps for its reader, the others going on. A token is known by its
// serial number, read inside its run before the script: one this station
// initialized already is recorded skipped and left alone, unless asked to
// initialize again; one the serial lists keep out is recorded refused. Every
// record leaves through the RecordSink, one per token.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExitStatus.h"
#include "MaskedCardPassword.h"
#include "MaskedRunRequest.h"
#include "ReaderContext.h"
#include "Record.h"
#include "RecordSink.h"
#include "RunRequest.h"
#include "SealedCode.h"
#include "SerialList.h"
#include "TokenWatcher.h"
#include "WinPCSC.h"

struct StationSettings {
    // The readers served; empty: every reader.
    std::vector<std::string> readers;
    // The tokens already in a reader at start are initialized too.
    bool includePresent = false;
    // A serial number initialized earlier by this station is initialized again.
    bool again = false;
    // Accepts no token once this many were initialized; 0: no bound.
    int count = 0;
    // Each token gets an unblock code of its own, drawn as its run starts
    // (the base request's is ignored) and repeated in its record.
    bool drawCodes = false;
    // Seals each drawn code before its run begins, raising SealError when it
    // cannot; its record then holds the sealed code, never the code. Empty:
    // drawn codes are not sealed.
    std::function<SealedCode(const std::string& code)> sealDrawn;
    // The given unblock code, one for all tokens, sealed once before the
    // station serves: in each record that may hold it.
    std::optional<SealedCode> sealedGiven;
    // The lists a token's serial number is checked against, first thing
    // after it was read.
    SerialLists lists;
    // Reads the lists again for Reload(), raising std::runtime_error with the
    // operator's text when it cannot; the lists in force then stay.
    std::function<SerialLists()> reloadLists;
};

// The text of a record for a token this station initialized already.
inline constexpr char kAlreadyInitializedText[] =
    "Носій із цим серійним номером уже ініціалізовано (повторно: --again)";

// The one line of the station's end, for standard error: how many tokens were
// initialized, partly initialized, failed, skipped and refused.
std::string SummaryLine(const std::vector<RecordOutcome>& outcomes);

// The line for standard error when the watch over the readers meets an answer
// of the service it cannot handle: the station goes on watching.
std::string WatchTroubleText(LONG rc);

class Station {
  public:
    // `base`: what every run writes (every check passed); its reader is set per
    // token. Its secrets are held masked, and wiped from it. `password`,
    // `sink` and `api` outlive the station.
    // `clock`: the watcher's time (tests count looks with one of their own).
    Station(StationSettings settings, RunRequest base, const MaskedCardPassword& password,
            RecordSink& sink, pcsc::WinPCSC& api, WatchClock& clock = SteadyWatchClock());
    // Stops and waits for every run in progress.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Serves arrivals until Stop() or the count was reached, then waits for
    // the runs in progress. Returns the outcome of every record published.
    // `watching` is called once the tokens present at start are known: any
    // token inserted from then on is an arrival. `trouble` is given each
    // line the station has for standard error while it serves.
    std::vector<RecordOutcome> Serve(const std::function<void()>& watching = {},
                                     const std::function<void(const std::string&)>& trouble = {});

    // From any thread, waiting for nothing: accepts no more tokens; the runs
    // in progress finish and are recorded.
    void Stop();
    // From any thread, when the program is about to end at once: each run in
    // progress is recorded partly initialized; nothing is published after.
    // Waits a little for those records to be written, never for a stalled
    // output.
    void Cut();
    // From any thread, waiting for nothing: the serving thread reads the
    // serial lists again (reloadLists) before the next token is checked, and
    // tells how it went through `trouble`.
    void Reload();

    // Once Serve() returned: a drawn code could not be sealed, and the
    // station stopped taking tokens.
    bool SealFailed() const { return sealFailed; }

  private:
    using Serial = std::array<uint8_t, 8>;

    struct ActiveRun {
        // No PIN, given code or key: those only in the copy the run stages.
        // A drawn code is here, for the run's record.
        RunRequest request;
        // The code sealed, for the run's record, when codes are sealed.
        std::optional<SealedCode> sealed;
        int32_t model = 0;
        std::chrono::steady_clock::time_point start;
        // Once read, under the station's mutex.
        std::optional<Serial> serial;
        // Why the serial lists refused the token, on the run's own thread.
        std::optional<std::string> refusal;
        bool done = false;
        std::thread thread;
    };

    bool Served(const std::string& reader) const;
    bool CountReached() const;
    bool Busy(const std::string& reader) const;
    // With the mutex held.
    void ReapFinished();
    void StartPending();
    void Start(const std::string& reader, int32_t model);
    void Publish(TokenRecord& record);
    void RunThread(ActiveRun& run);
    // With the mutex held: the context kept for `reader`, used by its one run
    // at a time.
    ReaderContext& ContextFor(const std::string& reader);
    void Finish(ActiveRun& run, TokenRecord& record);
    void ReloadLists(const std::function<void(const std::string&)>& trouble);
    // A record repeats a drawn code in plain only when codes are not sealed.
    bool PlainCodes() const { return settings.drawCodes && !settings.sealDrawn; }

    const StationSettings settings;
    // Held for hours: its secrets masked.
    const MaskedRunRequest base;
    // Unmasked by each run for itself.
    const MaskedCardPassword& password;
    RecordSink& sink;
    pcsc::WinPCSC& api;
    TokenWatcher watcher;

    std::atomic<bool> stopping{false};
    std::atomic<bool> reloadAsked{false};
    std::mutex mutex;
    bool cut = false;
    bool sealFailed = false;
    int initialized = 0;
    std::set<Serial> initializedSerials;
    // The settings' lists until read again.
    SerialLists lists;
    // Readers where a recognized token arrived and no run started yet: the
    // model recognized.
    std::map<std::string, int32_t> pending;
    std::list<ActiveRun> runs;
    // One per reader a run was made on, kept across its runs.
    std::map<std::string, ReaderContext> contexts;
    std::vector<RecordOutcome> outcomes;
};
