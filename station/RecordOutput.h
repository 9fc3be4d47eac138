#pragma once
// Where a front end shows its operator the records and the notices: for the
// command line, standard output and standard error.

#include <string>

class RecordOutput {
  public:
    virtual ~RecordOutput() = default;

    // Writes `line` whole, then wipes it: it may hold a drawn code. 0, or the
    // errno of a failed write. From one thread at a time.
    virtual int Record(std::string& line) = 0;
    // One line for the operator; returns at once, never waiting for the
    // records' output.
    virtual void Notice(const std::string& text) = 0;
};
