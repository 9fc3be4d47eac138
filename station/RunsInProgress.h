#pragma once
// The records of init's runs, each in a thread of its own: each run's record
// is published once, from its thread; when the program has to end at once,
// each run still going is recorded partly initialized, and nothing is
// published after.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Record.h"
#include "RecordSink.h"
#include "RunRequest.h"

class RunsInProgress {
  public:
    struct Run {
        const RunRequest& request;
        int32_t model = 0;
        // Its code sealed, for a record that may hold the code.
        std::optional<SealedCode> sealed;
    };

    // `runs` outlive this. `drawnCodes`: the requests' unblock codes were
    // drawn by the program, and the records repeat them (in plain: not when
    // they are sealed).
    RunsInProgress(std::vector<Run> runs, bool drawnCodes, RecordSink& sink);

    // From each run's thread before it touches its token: waits until
    // Begin(). The signal handling calls Begin() under its own lock, so that
    // a signal comes either before every run began (the program may end as
    // by default: nothing was sent) or once all of them did.
    void AwaitBegin();
    // Lets every run begin; again: nothing.
    void Begin();
    // From run `index`'s thread: its serial number once read.
    void NoteSerial(std::size_t index, const Serial& serial);
    // From run `index`'s thread, once it ended: its record, unless cut.
    void Publish(std::size_t index, const TokenRecord& record);
    // From any thread, when the program is about to end at once. Waits a
    // little for the cut records to be written, never for a stalled output.
    void Cut();

  private:
    struct State {
        std::optional<Serial> serial;
        bool done = false;
    };

    const std::vector<Run> runs;
    const bool drawnCodes;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    RecordSink& sink;
    std::mutex mutex;
    std::condition_variable begun;
    bool beginning = false;
    std::vector<State> states;
    bool cut = false;
};
