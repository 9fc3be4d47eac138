#pragma once
// A request a front end keeps for many runs (a station's, for hours): its PIN,
// a given unblock code and the administrative key masked (MaskedSecret), in
// plain only in the copy a run stages, which wipes them when it goes.

#include <memory>
#include <optional>

#include "MaskedSecret.h"
#include "RunRequest.h"

class MaskedRunRequest {
  public:
    // Takes the secrets of `request`, which wipes them when it goes. Throws
    // SystemRandomError when the system gives no random bytes.
    explicit MaskedRunRequest(RunRequest request);
    MaskedRunRequest(const MaskedRunRequest&) = delete;
    MaskedRunRequest& operator=(const MaskedRunRequest&) = delete;

    // Every field but the secrets: an empty PIN, no unblock code, no key.
    const RunRequest& Public() const { return public_; }
    // `staged` gets the PIN, the unblock code (when one was given) and the key,
    // each written in place.
    void UnmaskInto(RunRequest& staged) const;

    // What this object holds, for tests that look for plain bytes in it.
    const MaskedSecret& Pin() const { return pin_; }

  private:
    RunRequest public_;
    MaskedSecret pin_;
    std::unique_ptr<const MaskedSecret> unblockCode_;
    std::unique_ptr<const MaskedSecret> adminKey_;
};
