#pragma once
// The system journal, as the audit sends structured entries to it. An
// interface, so that tests that run the program's code in their own process
// never write to the journal of the machine they run on.

#include <vector>

#include "Record.h"

class Journal {
  public:
    virtual ~Journal() = default;
    // Whether a journal listens on this machine at all.
    virtual bool Present() = 0;
    // One entry; 0, or a negative errno.
    virtual int Send(const std::vector<JournalField>& fields) = 0;
};

// The machine's journal, through libsystemd.
Journal& SystemJournal();
