#pragma once

#include <initializer_list>
#include <vector>

#include "UniqueFd.h"

namespace tokensim {

// Turns signals into a readable descriptor, so that the event loop handles them between
// messages instead of in a signal handler. At most one instance per signal at a time; the
// destructor restores the default handling.
class SignalPipe {
  public:
    explicit SignalPipe(std::initializer_list<int> signals);
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;
    ~SignalPipe();

    // Readable once one of the signals arrived; each signal writes one byte, which the
    // reader reads away.
    int Fd() const { return readEnd_.Get(); }

  private:
    std::vector<int> signals_;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
};

}  // namespace tokensim
