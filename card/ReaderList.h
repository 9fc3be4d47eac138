#pragma once
// The reader list fetched from the PC/SC service the two-call way: first its
// size, then its bytes into a buffer of that size. The service hands it over as
// names each ended by a NUL, the whole list ended by one more NUL.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "WinPCSC.h"

struct ReaderListFetch {
    // The code of the first of the two calls that failed, or SCARD_S_SUCCESS.
    LONG result = SCARD_S_SUCCESS;
    // The names found in the buffer, in list order, once the buffer was handed
    // to the service, whatever the fill call answered: a buffer it did not fill
    // stays zeroed and lists no reader. Nothing when the size query failed or
    // announced a size that is no reader list (0, or beyond a sane bound).
    std::optional<std::vector<std::string>> names;
};

ReaderListFetch FetchReaderList(pcsc::WinPCSC& api, SCARDCONTEXT context);

// The pseudo reader whose state changes whenever a reader is added or removed.
inline constexpr char kPnPNotification[] = "\\\\?PnP?\\Notification";

// The most reader states one SCardGetStatusChange takes: the service refuses
// more (SCARD_E_INVALID_PARAMETER), the plug-and-play notification counted.
#if defined(PCSCLITE_MAX_READERS_CONTEXTS)
inline constexpr std::size_t kMaxStatesPerWait = PCSCLITE_MAX_READERS_CONTEXTS;
#elif defined(MAXIMUM_SMARTCARD_READERS)
inline constexpr std::size_t kMaxStatesPerWait = MAXIMUM_SMARTCARD_READERS;
#else
inline constexpr std::size_t kMaxStatesPerWait = 10;
#endif

// Whether `rc` says the service stopped or went away: the context is lost.
// A Windows service stops when its last reader goes, and its old contexts
// then answer SCARD_E_SERVICE_STOPPED as well as SCARD_E_NO_SERVICE.
inline bool ServiceLost(LONG rc) {
    return rc == SCARD_E_NO_SERVICE || rc == SCARD_E_SERVICE_STOPPED || rc == SCARD_F_COMM_ERROR;
}
