#include "AdminMaster.h"

#include <algorithm>
#include <optional>

#include "ScopedWipe.h"

namespace {

std::optional<uint8_t> HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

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
    CrKey parsed{};
    const ScopedWipe wipe(parsed.data(), parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const std::optional<uint8_t> high = HexDigit(input[2 * i]);
        const std::optional<uint8_t> low = HexDigit(input[2 * i + 1]);
        if (!high || !low) {
            return false;
        }
        parsed[i] = static_cast<uint8_t>(*high << 4 | *low);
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
