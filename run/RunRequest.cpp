#include "RunRequest.h"

#include <utility>

#include "Wipe.h"

namespace {

void WipeSecrets(RunRequest& request) {
    SecureWipe(request.pin);
    if (request.unblockCode) {
        SecureWipe(*request.unblockCode);
        request.unblockCode.reset();
    }
    if (request.adminKey) {
        SecureWipe(*request.adminKey);
        request.adminKey.reset();
    }
}

}  // namespace

RunRequest::RunRequest(const RunRequest&) = default;

RunRequest& RunRequest::operator=(const RunRequest& other) {
    if (this != &other) {
        WipeSecrets(*this);
        reader = other.reader;
        pin = other.pin;
        unblockCode = other.unblockCode;
        pinTries = other.pinTries;
        adminKey = other.adminKey;
        label = other.label;
    }
    return *this;
}

// A moved-from string may keep its characters in its own short-string buffer:
// the source is wiped, not just left empty.
RunRequest::RunRequest(RunRequest&& other) noexcept
    : reader(std::move(other.reader)),
      pin(std::move(other.pin)),
      unblockCode(std::move(other.unblockCode)),
      pinTries(other.pinTries),
      adminKey(other.adminKey),
      label(std::move(other.label)) {
    WipeSecrets(other);
}

RunRequest& RunRequest::operator=(RunRequest&& other) noexcept {
    if (this != &other) {
        WipeSecrets(*this);
        reader = std::move(other.reader);
        pin = std::move(other.pin);
        unblockCode = std::move(other.unblockCode);
        pinTries = other.pinTries;
        adminKey = other.adminKey;
        label = std::move(other.label);
        WipeSecrets(other);
    }
    return *this;
}

RunRequest::~RunRequest() {
    WipeSecrets(*this);
}
