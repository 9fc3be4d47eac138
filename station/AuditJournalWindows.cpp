#include "AuditJournal.h"
#include "ExitStatus.h"
#include "Translation.h"

// Windows keeps the audit records in its event log, which this program does
// not read back: inventories and checks there read the audit files.
std::vector<AuditJournalEntry> ReadAuditJournal(const std::string& folder) {
    throw CliError(ExitStatus::Unavailable,
                   TrFormat("%s: reading the journal is not available on Windows; give the "
                            "audit files",
                            {"journal:" + folder}));
}
