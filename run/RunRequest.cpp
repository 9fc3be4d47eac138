/*
 * Keeps the request's PIN, unblock code and key from lingering in memory: assignment wipes the
 * target's old values, a move also wipes the source, and destruction wipes what is left.
 */
#include "RunRequest.h"

#include <utility>

#include "Wipe.h"

void RunRequest::WipeSecrets() {
    SecureWipe(pin);
    if (unblockCode) {
        SecureWipe(*unblockCode);
        // The wipe comes first because reset alone would free the characters as they are;
        // afterwards the request reads as having no unblock code.
        unblockCode.reset();
    }
    if (adminKey) {
        SecureWipe(*adminKey);
        adminKey.reset();
    }
}

RunRequest::RunRequest(const RunRequest&) = default;

RunRequest& RunRequest::operator=(const RunRequest& other) {
    // Without this test, assigning a request to itself would wipe the very values it is about to
    // copy.
    if (this != &other) {
        WipeSecrets();
        reader = other.reader;
        pin = other.pin;
        unblockCode = other.unblockCode;
        pinTries = other.pinTries;
        adminKey = other.adminKey;
        adminMaster = other.adminMaster;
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
      adminMaster(std::move(other.adminMaster)),
      label(std::move(other.label)) {
    other.WipeSecrets();
}

RunRequest& RunRequest::operator=(RunRequest&& other) noexcept {
    if (this != &other) {
        WipeSecrets();
        reader = std::move(other.reader);
        pin = std::move(other.pin);
        unblockCode = std::move(other.unblockCode);
        pinTries = other.pinTries;
        // A plain copy leaves the key in the source, and so does moving a byte array; the wipe of
        // `other` below removes it.
        adminKey = other.adminKey;
        adminMaster = std::move(other.adminMaster);
        label = std::move(other.label);
        other.WipeSecrets();
    }
    return *this;
}

RunRequest::~RunRequest() {
    WipeSecrets();
}
