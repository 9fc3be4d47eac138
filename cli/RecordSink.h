#pragma once
// Where every token's record goes, from whichever thread ends its run: one
// line on standard output (JSON or human), written whole, and the audit (the
// system journal, and the audit file when one was named).

#include <optional>

#include "AuditFile.h"
#include "AuditTrail.h"
#include "Journal.h"
#include "Output.h"
#include "Record.h"

class RecordSink {
  public:
    // `auditFile`: opened before any card was touched; nothing when the
    // operator named none.
    RecordSink(Output& output, bool json, Journal& journal, std::optional<AuditFile> auditFile);

    // Safe from several threads at once.
    void Publish(const TokenRecord& record);
    // Whether the audit file failed: no further token may be started, and
    // the program ends with ExitStatus::AuditFailed.
    bool Failed() const { return audit.Failed(); }

  private:
    Output& output;
    bool json;
    AuditTrail audit;
};
