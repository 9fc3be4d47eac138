#pragma once
// The copies of the audit records that left the station in the journal, and
// an audit file compared with them: a file rewritten whole, its chain
// computed anew, still differs from what the journal got.

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <utility>

// The KTINIT_ fields of each audit entry, by its run_id and seq.
using JournalCopies = std::map<std::pair<std::string, int64_t>, std::map<std::string, std::string>>;

// The audit entries (MESSAGE_ID of the records) of the local journal when
// `directory` is empty, else of the journal files in it (such as those a
// journal receiver writes). Throws CliError (66) when it cannot be read.
JournalCopies ReadJournalCopies(const std::string& directory);

struct JournalMismatch {
    // The file's line (1-based) that differs from its copy, is missing from
    // the journal, or is where a record the journal holds is missing.
    int64_t line = 0;
    std::string what;
};

// The first place where the complete records of `file` and the `copies` of
// the same runs differ, or nothing.
std::optional<JournalMismatch> CompareWithJournal(std::istream& file, const JournalCopies& copies);
