/*
 * Wraps the PC/SC client calls that the bench needs to list readers, wait for a card and read its
 * ATR. Each free function opens a context of its own, so no state passes from one call to the
 * next, and the context's destructor releases it on return and on a throw alike. A code other than
 * success becomes a PcscError, except where it is an ordinary answer: no readers gives an empty
 * list, and a time-out in WaitForCard gives false.
 */
#include "Pcsc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

namespace {

// LONG may be a signed 64-bit type, so the mask cuts off the sign extension: -1 prints as
// 0xFFFFFFFF, not with sixteen digits.
std::string Hex32(LONG code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code) & 0xFFFFFFFFUL);
    return text;
}

// The upper 16 bits of the event state count events; only the lower ones are state.
constexpr DWORD kStateBits = 0xFFFF;

}  // namespace

PcscError::PcscError(const std::string& call, LONG code)
    : std::runtime_error(call + ": " + pcsc_stringify_error(code) + " (" + Hex32(code) + ")"),
      code_(code) {}

PcscContext::PcscContext() {
    // A throw here leaves the object unconstructed, so the destructor does not release a context
    // that was not established.
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
    if (rv != SCARD_S_SUCCESS) {
        throw PcscError("SCardEstablishContext", rv);
    }
}

PcscContext::~PcscContext() {
    SCardReleaseContext(context_);
}

std::vector<std::string> ListReaders() {
    PcscContext context;
    DWORD size = 0;
    // With no buffer the call only reports the length needed, closing NULs included.
    LONG rv = SCardListReaders(context.Get(), nullptr, nullptr, &size);
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
        return {};
    }
    if (rv != SCARD_S_SUCCESS) {
        throw PcscError("SCardListReaders", rv);
    }
    std::vector<char> names(size);
    rv = SCardListReaders(context.Get(), nullptr, names.data(), &size);
    // Checked again because the last reader can go away between the two calls.
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
        return {};
    }
    if (rv != SCARD_S_SUCCESS) {
        throw PcscError("SCardListReaders", rv);
    }
    // A multi-string: names ended by NUL, the list by an empty name.
    std::vector<std::string> readers;
    // The second call rewrote size, so the smaller of the two lengths bounds the walk. For
    // "A\0B\0\0" it takes A at 0 and B at 2, then stops at the empty name at 4.
    const char* const end = names.data() + std::min<std::size_t>(size, names.size());
    for (const char* name = names.data(); name < end && *name != '\0';) {
        const char* const stop = std::find(name, end, '\0');
        readers.emplace_back(name, stop);
        name = stop + 1;
    }
    return readers;
}

bool WaitForCard(const std::string& reader, bool present, int timeoutMs) {
    PcscContext context;
    const DWORD wanted = present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // Unaware makes the first call report the present state at once, so a card that is already
    // there counts without a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative rest would turn into a huge unsigned wait.
        const DWORD waitMs = static_cast<DWORD>(std::max<long long>(left.count(), 0));
        const LONG rv = SCardGetStatusChange(context.Get(), waitMs, &state, 1);
        if (rv == static_cast<LONG>(SCARD_E_TIMEOUT)) {
            return false;
        }
        if (rv != SCARD_S_SUCCESS) {
            throw PcscError("SCardGetStatusChange(" + reader + ")", rv);
        }
        if ((state.dwEventState & kStateBits & wanted) != 0) {
            return true;
        }
        // Unrelated changes also wake the call, so the deadline is tested here too, after at least
        // one look at the state.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // What was just seen becomes the known state, so the next call blocks until something
        // differs instead of returning at once.
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
}

std::vector<std::uint8_t> ReaderAtr(const std::string& reader) {
    PcscContext context;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // No wait with an unaware state: a snapshot of the reader as it is now.
    const LONG rv = SCardGetStatusChange(context.Get(), 0, &state, 1);
    if (rv != SCARD_S_SUCCESS) {
        throw PcscError("SCardGetStatusChange(" + reader + ")", rv);
    }
    if ((state.dwEventState & kStateBits & SCARD_STATE_PRESENT) == 0) {
        return {};
    }
    const std::size_t size = std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr);
    return {state.rgbAtr, state.rgbAtr + size};
}

}  // namespace bench
