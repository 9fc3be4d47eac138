/*
 * Queues token records under a mutex and writes them on one thread, first to the audit and then to
 * the record output. Publish adds a copy, WriteRecords takes records off the front and calls Write
 * without the lock, and Drain waits for the queue to empty. One condition variable serves both
 * directions: new work or stopping for the writer, finished work for Drain. Failures stay set once
 * they occur, and the first one calls the listener.
 */
#include "RecordSink.h"

#include <cstring>
#include <string>

#include "Translation.h"

RecordSink::RecordSink(RecordOutput& output, bool json, Journal& journal,
                       std::optional<AuditFile> auditFile, RunStamp stamp)
    : output(output),
      json(json),
      stamp(std::move(stamp)),
      audit(journal, std::move(auditFile), CurrentOrigin(),
            [&output](const std::string& text) { output.Notice(text); }) {
    // Started in the body, once all the members the thread uses have been constructed.
    writer = std::thread([this] { WriteRecords(); });
}

RecordSink::~RecordSink() {
    {
        const std::lock_guard lock(mutex);
        // Set under the lock, so that the writer cannot check its condition, miss the change and
        // then sleep through the notification.
        stopping = true;
    }
    changed.notify_all();
    writer.join();
}

void RecordSink::Publish(const TokenRecord& record) {
    {
        const std::lock_guard lock(mutex);
        queue.push_back(record);
    }
    // Wakes all waiters, since a single wake-up could go to a thread in Drain and leave the writer
    // asleep.
    changed.notify_all();
}

bool RecordSink::Drain(std::optional<std::chrono::milliseconds> bound) {
    std::unique_lock lock(mutex);
    // An empty queue is not enough: the writer takes a record off before writing it, and writing
    // covers that gap.
    const auto written = [this] { return queue.empty() && !writing; };
    if (!bound) {
        changed.wait(lock, written);
        return true;
    }
    return changed.wait_for(lock, *bound, written);
}

void RecordSink::OnFailure(std::function<void()> listener) {
    const std::lock_guard lock(mutex);
    failureListener = std::move(listener);
}

void RecordSink::WriteRecords() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !queue.empty() || stopping; });
        // Reached with an empty queue only when stopping, so the records still queued are written
        // before the thread ends.
        if (queue.empty()) {
            return;
        }
        // Copied, not moved: a moved-from string may keep a drawn code's
        // digits in its own buffer, where no destructor wipes them.
        TokenRecord record = queue.front();
        queue.pop_front();
        writing = true;
        // Released for the write, so that Publish does not wait on slow output.
        lock.unlock();
        Write(record);
        lock.lock();
        writing = false;
        changed.notify_all();
    }
}

void RecordSink::Write(TokenRecord& record) {
    const bool wasFailed = failed;
    record.station = stamp.station;
    record.runId = stamp.runId;
    record.batch = stamp.batch;
    record.assignee = stamp.assignee;
    // First: the audit gives the record its link, which standard output
    // repeats.
    const ChainLink link = audit.Record(record);
    record.seq = link.seq;
    record.prev = link.prev;
    // An audit failure alone does not stop the record output; the line below is still written.
    if (audit.Failed()) {
        failed = true;
    }
    // After the output has failed, later records still go to the audit.
    if (!outputFailed) {
        // Output writes the line whole and wipes it: it may hold a drawn code.
        std::string line = json ? JsonLine(record) : HumanLine(record);
        if (const int error = output.Record(line); error != 0) {
            outputFailed = true;
            failed = true;
            output.Notice(StandardOutputFailedText(error) + Tr("; no further tokens are accepted"));
        }
    }
    // True only for the record that turns failed from false to true, so the listener is called at
    // most once.
    if (failed && !wasFailed) {
        std::function<void()> listener;
        {
            const std::lock_guard lock(mutex);
            // Copied under the lock and called outside it, so the listener may call Publish. It
            // must not call Drain without a bound: writing stays true until this function returns.
            listener = failureListener;
        }
        if (listener) {
            listener();
        }
    }
}

std::string StandardOutputFailedText(int error) {
    return TrFormat("writing a record to standard output failed: %s", {std::strerror(error)});
}
