#pragma once
// The audit records a journal holds: this machine's, or the journal files in a
// folder (such as systemd-journal-remote writes). Both audit verify --against
// and audit inventory read them here.

#include <map>
#include <string>
#include <vector>

// One record's KTINIT_ fields, named as the journal names them (KTINIT_SERIAL).
using AuditJournalEntry = std::map<std::string, std::string>;

// Every entry with the audit records' MESSAGE_ID, in the journal's order, whole
// however long its fields. `folder` empty: this machine's journal. Raises
// CliError (66) naming "journal:FOLDER" when it cannot be read.
std::vector<AuditJournalEntry> ReadAuditJournal(const std::string& folder);
