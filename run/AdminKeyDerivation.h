#pragma once
// Per-token administrative keys: NIST SP 800-108 (revision 1) key derivation in
// counter mode with AES-128-CMAC as the pseudorandom function, a 32-bit
// counter placed before the fixed data. libgcrypt computes CMAC and AES; only
// the counter-mode loop is ours, and the NIST CAVS vectors check it.
//
// A token's key: fixed data = "ktinit admin key" || 0x00 || model || serial ||
// [128]32, where model is the model's name in ASCII ("KT-521", "KT-522"),
// serial the card's 8 bytes, and [n]32 a 32-bit big-endian number. The
// optional second CMAC input of revision 1 (a value K0) is not used.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "KeyFile.h"

using KeyCheck = std::array<uint8_t, 3>;

// The cryptographic library refused an operation (it is not expected to).
class KeyDerivationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The counter-mode core: `out` (at most 255 blocks) becomes
// CMAC(key, [1]32 || fixed) || CMAC(key, [2]32 || fixed) || ..., cut to its
// size. `fixed` holds everything after the counter, the length field
// included. Throws KeyDerivationError.
void DeriveCounterMode(const CrKey& key, std::span<const uint8_t> fixed, std::span<uint8_t> out);

// The administrative key of the token of `model` (521 or 522) with `serial`
// under `master`. Throws KeyDerivationError.
CrKey DeriveAdminKey(const CrKey& master, int32_t model, const std::array<uint8_t, 8>& serial);

// What identifies a master without revealing it or CMAC's subkeys: the first
// 3 bytes of the derivation under the label "ktinit master check" with an
// empty context (fixed data = label || 0x00 || [128]32). Throws
// KeyDerivationError.
KeyCheck MasterCheck(const CrKey& master);

// A key's check value: the first 3 bytes of a zero block encrypted under it
// with AES-128. Throws KeyDerivationError.
KeyCheck KeyCheckValue(const CrKey& key);
