/*
 * Moves and gives back the PC/SC handles so that each has one owner. Every path that gives a
 * handle up zeroes the member in the same step, which makes a repeated release or close do
 * nothing.
 */
#include "PcscHandles.h"

#include <utility>

namespace pcsc {

Context::Context(Context&& other) noexcept
    : api(other.api), handle(std::exchange(other.handle, 0)) {}

Context& Context::operator=(Context&& other) noexcept {
    // Without this test a self-move would release the very handle it should keep. The old handle
    // goes back through the old api, so Release comes first.
    if (this != &other) {
        Release();
        api = other.api;
        handle = std::exchange(other.handle, 0);
    }
    return *this;
}

LONG Context::Establish(DWORD scope) {
    Release();
    SCARDCONTEXT established = 0;
    const LONG result = api->EstablishContext(scope, &established);
    if (result == SCARD_S_SUCCESS) {
        handle = established;
    }
    return result;
}

void Context::Release() {
    if (handle != 0) {
        api->ReleaseContext(std::exchange(handle, 0));
    }
}

Connection::Connection(Connection&& other) noexcept
    : api(other.api), handle(std::exchange(other.handle, 0)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        Close(SCARD_LEAVE_CARD);
        api = other.api;
        handle = std::exchange(other.handle, 0);
    }
    return *this;
}

void Connection::Close(DWORD disposition) {
    if (handle != 0) {
        api->Disconnect(std::exchange(handle, 0), disposition);
    }
}

}  // namespace pcsc
