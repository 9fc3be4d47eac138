#include "ReaderContext.h"

#include "CardErrors.h"
#include "ReaderList.h"

namespace {

bool LostService(const RunResult& result) {
    return result.errorCode && ServiceLost(static_cast<LONG>(*result.errorCode));
}

}  // namespace

ReaderContext::ReaderContext(pcsc::WinPCSC& pcscApi) : api(pcscApi), context(pcscApi) {}

RunResult ReaderContext::Attempt(const RunRequest& request, RunSettings& settings,
                                 const CardPassword& password, bool& fresh) {
    fresh = !context.Held();
    if (fresh && context.Establish(SCARD_SCOPE_USER) != SCARD_S_SUCCESS) {
        settings.heldContext.reset();
        return RunToken(request, settings, password, api);
    }
    settings.heldContext = context.Get();
    RunResult result = RunToken(request, settings, password, api);
    if (LostService(result)) {
        context.Release();
    }
    return result;
}

RunResult ReaderContext::Run(const RunRequest& request, RunSettings settings,
                             const CardPassword& password) {
    bool fresh = false;
    RunResult result = Attempt(request, settings, password, fresh);
    // Nothing reached the card: the run begins again as a run on a context of
    // its own would have begun.
    if (!fresh && !result.connected && LostService(result)) {
        result = Attempt(request, settings, password, fresh);
    }
    return result;
}
