#pragma once
// The PC/SC context kept for one reader across the runs on it, as a station
// keeps it: established for the reader's first run and used by the next ones,
// which spares each run the service's round trips for a context of its own.
// A context does not outlive the service: once the service has restarted, it
// answers SCARD_E_NO_SERVICE for good. Such a context is dropped, and the next
// run establishes a new one. One run at a time.

#include "CardPassword.h"
#include "PcscHandles.h"
#include "RunRequest.h"
#include "TokenRun.h"
#include "WinPCSC.h"

class ReaderContext {
  public:
    explicit ReaderContext(pcsc::WinPCSC& api);
    ReaderContext(const ReaderContext&) = delete;
    ReaderContext& operator=(const ReaderContext&) = delete;

    // RunToken on the held context (its settings' heldContext is set here),
    // established first when none is held; when none can be established, the
    // run takes a context of its own and fails as such a run fails. A run that
    // lost the service drops the context. When a context that served an
    // earlier run cannot even connect because the service is gone, the service
    // restarted in between, which a run on a context of its own would not have
    // met: that run is made once more on a new context. A connection refused
    // with SCARD_E_PROTO_MISMATCH is tried up to three more times after
    // growing pauses (0.7 s in all) on the same context: pcscd gives it for a card it has not
    // settled yet (one announced a moment ago) and for one on its way out, whichever context asks.
    // Any other refusal stands.
    RunResult Run(const RunRequest& request, RunSettings settings, const CardPassword& password);

    bool Held() const { return context.Held(); }

  private:
    // One attempt; `fresh` tells whether the context was established for it.
    RunResult Attempt(const RunRequest& request, RunSettings& settings,
                      const CardPassword& password, bool& fresh);

    pcsc::WinPCSC& api;
    pcsc::Context context;
};
