/*
 * Keeps the final records of parallel runs consistent when the program is cut short. One mutex
 * guards the start flag, each run's state and the cut flag, so a run's own Publish and Cut cannot
 * both record it: whichever takes the lock first wins.
 */
#include "RunsInProgress.h"

#include "RunRecord.h"

// The size is taken from the member, since the parameter of the same name has been moved from by
// then.
RunsInProgress::RunsInProgress(std::vector<Run> runs, bool drawnCodes, RecordSink& sink)
    : runs(std::move(runs)), drawnCodes(drawnCodes), sink(sink), states(this->runs.size()) {}

void RunsInProgress::AwaitBegin() {
    std::unique_lock lock(mutex);
    begun.wait(lock, [this] { return beginning; });
}

void RunsInProgress::Begin() {
    {
        const std::lock_guard lock(mutex);
        beginning = true;
    }
    begun.notify_all();
}

void RunsInProgress::NoteSerial(std::size_t index, const Serial& serial) {
    const std::lock_guard lock(mutex);
    states.at(index).serial = serial;
}

void RunsInProgress::Publish(std::size_t index, const TokenRecord& record) {
    const std::lock_guard lock(mutex);
    states.at(index).done = true;
    if (!cut) {
        sink.Publish(record);
    }
}

void RunsInProgress::Cut() {
    {
        const std::lock_guard lock(mutex);
        if (cut) {
            return;
        }
        cut = true;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (!states[i].done) {
                TokenRecord record =
                    CutRecord(runs[i].request, runs[i].model, drawnCodes, states[i].serial, start);
                AttachSealedCode(record, runs[i].sealed);
                sink.Publish(record);
            }
        }
    }
    // Waits with the mutex released, so threads calling Publish or NoteSerial are not held up
    // meanwhile.
    sink.Drain(kCutRecordsBound);
}
