#pragma once
// A journal that keeps what it is sent, for tests that run the program's code
// in their own process: the machine's journal never sees their entries.

#include <vector>

#include "Journal.h"

class FakeJournal : public Journal {
  public:
    bool Present() override { return present; }
    int Send(const std::vector<JournalField>& fields) override {
        entries.push_back(fields);
        return result;
    }

    bool present = true;
    // What Send answers: 0, or a negative errno.
    int result = 0;
    std::vector<std::vector<JournalField>> entries;
};
