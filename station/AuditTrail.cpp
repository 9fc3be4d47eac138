#include "AuditTrail.h"
#include "Translation.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <utility>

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
    notice(file ? TrFormat("the system journal is not available: the records go to standard "
                           "output and to the audit file %s only",
                           {file->Path()})
                : Tr("the system journal is not available: the records go to standard output "
                     "only"));
}

AuditOrigin CurrentOrigin() {
    AuditOrigin origin;
    const uid_t uid = ::geteuid();
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        origin.user = found->pw_name;
    } else {
        origin.user = std::to_string(uid);
    }
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) {
        origin.host = host.data();
    }
    return origin;
}
