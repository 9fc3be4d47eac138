#pragma once

#include "UniqueFd.h"

namespace tokensim {

// Turns SIGTERM and SIGINT into a readable descriptor, so that the event loop ends cleanly
// (closing the reader session) instead of dying in the middle of a frame. Also ignores
// SIGPIPE: a vanished reader or controller shows as a failed write. One instance per process.
class StopSignal {
  public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    ~StopSignal();

    // Readable once a stop signal arrived.
    int Fd() const { return readEnd_.Get(); }

  private:
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
};

}  // namespace tokensim
