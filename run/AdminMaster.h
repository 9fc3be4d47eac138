#pragma once
// The master from which each token's administrative key is derived
// (AdminKeyDerivation). Held for as long as a station serves, so masked
// (MaskedSecret); in plain only while one key is derived.

#include <array>
#include <cstdint>
#include <span>

#include "AdminKeyDerivation.h"
#include "KeyFile.h"
#include "MaskedSecret.h"

// What a master source holds: exactly 16 bytes, or 32 hex digits (either
// case) with an optional final "\n". Anything else gives false and leaves
// `master` as it was.
bool ParseAdminMaster(std::span<const uint8_t> input, CrKey& master);

class AdminMaster {
  public:
    // Throws SystemRandomError when the system gives no random bytes, and
    // KeyDerivationError.
    explicit AdminMaster(const CrKey& master);
    AdminMaster(const AdminMaster&) = delete;
    AdminMaster& operator=(const AdminMaster&) = delete;

    // The key of the token of `model` with `serial`. Throws KeyDerivationError.
    CrKey DeriveKey(int32_t model, const std::array<uint8_t, 8>& serial) const;
    // MasterCheck of the master, computed once.
    const KeyCheck& Check() const { return check_; }

    // What this object holds, for tests that look for plain bytes in it.
    const MaskedSecret& Masked() const { return master_; }

  private:
    MaskedSecret master_;
    KeyCheck check_;
};
