/*
 * Masks the PIN, unblock code and key of a request on construction, keeps the rest readable, and
 * writes the plain values into a staged request on demand.
 */
#include "MaskedRunRequest.h"

#include <span>
#include <utility>

MaskedRunRequest::MaskedRunRequest(RunRequest request) : pin_(request.pin) {
    if (request.unblockCode) {
        unblockCode_ = std::make_unique<const MaskedSecret>(*request.unblockCode);
    }
    if (request.adminKey) {
        adminKey_ =
            std::make_unique<const MaskedSecret>(std::span<const uint8_t>(*request.adminKey));
    }
    // Has to follow the masking above, which reads these values, and precede the move, which would
    // carry them into public_.
    request.WipeSecrets();
    public_ = std::move(request);
}

void MaskedRunRequest::UnmaskInto(RunRequest& staged) const {
    pin_.UnmaskInto(staged.pin);
    // Written over in place: an emplace would drop what was there unwiped.
    if (unblockCode_) {
        if (!staged.unblockCode) {
            staged.unblockCode.emplace();
        }
        unblockCode_->UnmaskInto(*staged.unblockCode);
    }
    if (adminKey_) {
        if (!staged.adminKey) {
            staged.adminKey.emplace();
        }
        adminKey_->UnmaskInto(*staged.adminKey);
    }
}
