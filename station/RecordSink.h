#pragma once
// Where every token's record goes, from whichever thread ends its run: one
// line on standard output (JSON or human), written whole, and the audit (the
// system journal, and the audit file when one was named).
//
// One writer thread writes them all, in the order they were published: a
// run, the station or the signal handling hands a record over and goes on,
// holding none of its locks while standard output or the audit file is slow
// or stalled.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "AuditFile.h"
#include "AuditTrail.h"
#include "Journal.h"
#include "Record.h"
#include "RecordOutput.h"
#include "RunStamp.h"

// How long the records of runs cut short may take to be written when the
// program ends at once: a stalled standard output never holds up that end.
inline constexpr std::chrono::milliseconds kCutRecordsBound{500};

class RecordSink {
  public:
    // `auditFile`: opened before any card was touched; nothing when the
    // operator named none. `output` outlives the sink.
    // `stamp` marks every record.
    RecordSink(RecordOutput& output, bool json, Journal& journal,
               std::optional<AuditFile> auditFile, RunStamp stamp = NewRunStamp());
    // Writes what is left, then stops the writer.
    ~RecordSink();
    RecordSink(const RecordSink&) = delete;
    RecordSink& operator=(const RecordSink&) = delete;

    // From any thread: `record` joins the queue; returns at once.
    void Publish(const TokenRecord& record);
    // Waits until every record published so far was written, for at most
    // `bound` when given. Whether they all were.
    bool Drain(std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // Whether writing a record failed, to standard output or the audit file:
    // no further token may be started, and the program ends with
    // ExitStatus::RecordFailed. Standard output then gets no further line.
    bool Failed() const { return failed; }
    // `listener` is called once, on the writer's thread, when a write first
    // fails: whoever starts tokens looks at Failed() again. Set before the
    // first record.
    void OnFailure(std::function<void()> listener);

  private:
    void WriteRecords();
    void Write(TokenRecord& record);

    RecordOutput& output;
    const bool json;
    const RunStamp stamp;
    AuditTrail audit;
    std::atomic<bool> failed{false};
    bool outputFailed = false;
    std::function<void()> failureListener;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TokenRecord> queue;
    bool writing = false;
    bool stopping = false;
    std::thread writer;
};

// What standard error says when a record could not be written to standard
// output, `error` its errno.
std::string StandardOutputFailedText(int error);
