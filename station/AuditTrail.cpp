#include "AuditTrail.h"

#include <cstring>
#include <utility>

#include "SystemIdentity.h"
#include "Translation.h"

AuditTrail::AuditTrail(Journal& journal, std::optional<AuditFile> file, AuditOrigin origin,
                       Notice notice)
    : journal(journal),
      file(std::move(file)),
      origin(std::move(origin)),
      notice(std::move(notice)) {
    // Said before the runs rather than after the first of them: the operator
    // learns it while nothing has happened yet.
    if (!journal.Present()) {
        JournalMissing();
    }
}

ChainLink AuditTrail::Record(const TokenRecord& unlinked) {
    const std::lock_guard lock(mutex);
    TokenRecord record = unlinked;
    // Linked and made under the file's lock, so that the journal and standard
    // output carry the seq and prev the file got.
    const auto link = [this, &record](std::string_view last,
                                      const std::function<int64_t()>& count) {
        const ChainLink next = LinkAfter(last, count);
        record.seq = next.seq;
        record.prev = next.prev;
        std::string line = AuditJsonLine(record, origin);
        lastLine = line.substr(0, line.size() - 1);
        lines = next.seq;
        return line;
    };
    if (file && !failed) {
        if (const int error = file->Append(link); error != 0) {
            failed = true;
            notice(TrFormat("writing the audit file %s failed: %s; no further tokens are accepted",
                            {file->Path(), std::strerror(error)}));
        }
    } else {
        link(lastLine, [this] { return lines; });
    }
    // Sent even after a failure: a journal restarted meanwhile gets the rest.
    if (journal.Send(JournalFields(record, origin)) < 0 && !journalMissingSaid) {
        JournalMissing();
    }
    return {record.seq, record.prev};
}

bool AuditTrail::Failed() const {
    const std::lock_guard lock(mutex);
    return failed;
}

void AuditTrail::JournalMissing() {
    journalMissingSaid = true;
#ifdef _WIN32
    notice(file ? TrFormat("the Windows event log is not available: the records go to standard "
                           "output and to the audit file %s only",
                           {file->Path()})
                : Tr("the Windows event log is not available: the records go to standard output "
                     "only"));
#else
    notice(file ? TrFormat("the system journal is not available: the records go to standard "
                           "output and to the audit file %s only",
                           {file->Path()})
                : Tr("the system journal is not available: the records go to standard output "
                     "only"));
#endif
}

AuditOrigin CurrentOrigin() {
    return AuditOrigin{CurrentUserName(), HostName()};
}
