#pragma once
// What the run tests queue on the scripted PC/SC service for one run: a
// request, a healthy KT-522's answers, and the connection with the run's own
// check of the card. Dummy codes and password, never printed all the same.

#include <vector>

#include "CardPassword.h"
#include "FakePCSC.h"
#include "RunRequest.h"

namespace runtest {

using Bytes = std::vector<uint8_t>;

inline constexpr DWORD kPresent = SCARD_PRESENT | SCARD_POWERED | SCARD_SPECIFIC;
inline constexpr int kKt522Commands = 12;

inline CardPassword Password() {
    return *CardPassword::FromText("24681357");
}

inline RunRequest Request() {
    RunRequest request;
    request.reader = "Reader";
    request.pin = "Pin12345";
    request.pinTries = 5;
    request.label = "Token";
    return request;
}

// A healthy production KT-522: the marker file, then counters 0 and 0.
inline Bytes Kt522Answer(int command) {
    if (command == 3) {
        return {0x62, 0x0E, 0x80, 0x02, 0x00, 0x20, 0x86, 0x08, 0x40,
                0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00};
    }
    if (command == 5) {
        return {0x00, 0x00, 0x00, 0x00, 0x90, 0x00};
    }
    return {0x90, 0x00};
}

// Connects to a reader holding a card of `atr` that the run's own check sees
// as `checkedAtr` in `checkedState`.
inline void QueueConnection(FakePCSC& fake, const Bytes& atr, DWORD checkedState,
                            const Bytes& checkedAtr) {
    fake.QueueConnect(SCARD_S_SUCCESS);
    fake.QueueStatus(SCARD_S_SUCCESS, kPresent, SCARD_PROTOCOL_T1, atr);
    fake.QueueStatus(SCARD_S_SUCCESS, checkedState, SCARD_PROTOCOL_T1, checkedAtr);
}

}  // namespace runtest
