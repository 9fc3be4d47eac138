#include "ReaderContext.h"

#include <array>
#include <chrono>
#include <thread>

#include "CardErrors.h"
#include "ReaderList.h"

namespace {

bool LostService(const RunResult& result) {
    return result.errorCode && ServiceLost(static_cast<LONG>(*result.errorCode));
}

// A card announced as arrived can be refused with a protocol mismatch when the
// run connects at once, before the service has settled it; a run on a context
// of its own used to spend that moment establishing it. The service may also
// take the connection and refuse the first command, before sending it: with
// the serial number read first, a run that has none sent the card nothing.
bool RefusedBeforeSettled(const RunResult& result, const RunSettings& settings) {
    if (result.errorCode != PcscCode(SCARD_E_PROTO_MISMATCH)) {
        return false;
    }
    return !result.connected || (settings.readSerial && !result.serial);
}

// Growing pauses that together outlast a poll of the reader by the service
// (400 ms for a virtual reader): under load, settling takes more than one.
constexpr std::array<std::chrono::milliseconds, 3> kSettlingPauses = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(200), std::chrono::milliseconds(400)};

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
    } else if (RefusedBeforeSettled(result, settings)) {
        // Nothing reached the card; each further attempt checks its model and
        // reads its serial as any run does. A card on its way out is refused
        // every time, and the last refusal stands.
        for (const std::chrono::milliseconds pause : kSettlingPauses) {
            std::this_thread::sleep_for(pause);
            result = Attempt(request, settings, password, fresh);
            if (!RefusedBeforeSettled(result, settings)) {
                break;
            }
        }
    }
    return result;
}
