/*
 * Parses a master key and derives token keys from a masked copy of it. Length alone selects the
 * format, so 16 bytes are raw even if they look like hex. Each derivation unmasks into a
 * short-lived local.
 */
#include "AdminMaster.h"

#include <algorithm>
#include <string_view>

#include "HexText.h"
#include "ScopedWipe.h"

bool ParseAdminMaster(std::span<const uint8_t> input, CrKey& master) {
    if (input.size() == master.size()) {
        std::copy(input.begin(), input.end(), master.begin());
        return true;
    }
    if (input.size() == 2 * master.size() + 1 && input.back() == '\n') {
        input = input.first(input.size() - 1);
    }
    if (input.size() != 2 * master.size()) {
        return false;
    }
    // Decoded apart, so a bad digit leaves the caller's master unchanged.
    CrKey parsed{};
    const ScopedWipe wipe(parsed.data(), parsed.size());
    if (!DecodeHex(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()),
                   parsed)) {
        return false;
    }
    master = parsed;
    return true;
}

AdminMaster::AdminMaster(const CrKey& master)
    : master_(std::span<const uint8_t>(master)), check_(MasterCheck(master)) {}

CrKey AdminMaster::DeriveKey(int32_t model, const std::array<uint8_t, 8>& serial) const {
    CrKey master{};
    const ScopedWipe wipe(master.data(), master.size());
    master_.UnmaskInto(master);
    return DeriveAdminKey(master, model, serial);
}
