#pragma once
// The audit of token records: each one as a structured entry in the system
// journal and, when the operator named one, as a line of the audit file.
// Neither ever holds a code.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "AuditFile.h"
#include "Journal.h"
#include "Record.h"
#include "RecordChain.h"

class AuditTrail {
  public:
    using Notice = std::function<void(const std::string&)>;

    // `notice` gets each line meant for standard error: that the journal is
    // missing (at once, if it is), or that the file failed. Each is said once.
    AuditTrail(Journal& journal, std::optional<AuditFile> file, AuditOrigin origin, Notice notice);

    // Writes `record` with its link in the chain (the audit file's, when
    // there is one, else this run's), and returns the link, which the
    // record's other forms repeat. Safe from several threads.
    ChainLink Record(const TokenRecord& record);
    // Whether writing or syncing the audit file failed: from then on the
    // file gets nothing more, and no further token should be started.
    bool Failed() const;

  private:
    void JournalMissing();

    Journal& journal;
    std::optional<AuditFile> file;
    const AuditOrigin origin;
    const Notice notice;
    mutable std::mutex mutex;
    bool journalMissingSaid = false;
    bool failed = false;
    // The audit line of the record before, without its LF: the chain of a
    // run without a file, or after its file failed.
    std::string lastLine;
    int64_t lines = 0;
};

// This process's user (by name when the system knows it, else the number)
// and the machine's host name.
AuditOrigin CurrentOrigin();
