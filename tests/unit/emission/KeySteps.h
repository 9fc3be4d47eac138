#pragma once
// The key-writing commands a script sends for a staging, and the password
// commands, as steps of an expected transcript.

#include "EmissionProbe.h"

namespace emistest {

// 80 F4 01 Kid (len + 2) 05 Kfpc, then the key bytes.
inline Step KeyWrite(const std::string& name, uint8_t kid, const Bytes& key, uint8_t kfpc) {
    return {name, Concat({{0x80, 0xF4, 0x01, kid, static_cast<uint8_t>(key.size() + 2), 0x05, kfpc},
                          key})};
}

inline Step WritePin(const Staging& s) {
    return KeyWrite("write PIN", 0x05, s.pinBlock, s.pinTries);
}

inline Step WritePuk(const Staging& s) {
    return KeyWrite("write unblock code", 0x06, s.pukBlock, s.adminKey ? 0x00 : s.pukTries);
}

// With no key staged, the object's default: 16 zero bytes and try-counter 00.
inline Step WriteAdminKey(const Staging& s, uint8_t kid) {
    return s.adminKey ? KeyWrite("write admin key", kid,
                                 Bytes(s.adminKey->begin(), s.adminKey->end()), 0xEE)
                      : KeyWrite("write admin key", kid, Bytes(16, 0x00), 0x00);
}

inline Step PasswordCommand(const std::string& name, Bytes header) {
    return {name, Concat({std::move(header), Text(kDummyPassword)})};
}

}  // namespace emistest
