#pragma once
// Where the inventory reads token records: audit files (JSON lines) and
// journals, the local one or a folder of journal files such as the one
// systemd-journal-remote writes.

#include <string>
#include <vector>

#include "Inventory.h"

struct SourceRecords {
    std::vector<InventoryRecord> records;
    // Lines of an audit file that hold no token record (a line cut by an
    // interrupted write, say): "FILE:LINE".
    std::vector<std::string> skipped;
};

// "journal:" is the local journal, "journal:DIR" the journal files in DIR,
// anything else an audit file. Throws CliError: 66 for a source that is
// missing or cannot be read.
SourceRecords ReadInventorySource(const std::string& source);
