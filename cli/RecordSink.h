#pragma once
// Where every token's record goes, from whichever thread ends its run: one
// line on standard output (JSON or human), written whole.

#include "Output.h"
#include "Record.h"

class RecordSink {
  public:
    RecordSink(Output& output, bool json) : output(output), json(json) {}

    // Safe from several threads at once.
    void Publish(const TokenRecord& record);

  private:
    Output& output;
    bool json;
};
