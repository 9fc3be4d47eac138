#pragma once

#include "SignalPipe.h"

namespace tokensim {

// Turns SIGTERM and SIGINT into a readable descriptor, so that the event loop ends cleanly
// (closing the reader session) instead of dying in the middle of a frame. Also ignores
// SIGPIPE: a vanished reader or controller shows as a failed write. One instance per process.
class StopSignal {
  public:
    StopSignal();

    // Readable once a stop signal arrived.
    int Fd() const { return pipe_.Fd(); }

  private:
    SignalPipe pipe_;
};

}  // namespace tokensim
