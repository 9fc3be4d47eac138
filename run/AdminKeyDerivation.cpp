/*
 * Derives keys and short check values with libgcrypt. DeriveAdminKey and MasterCheck each build
 * fixed data under their own label and hand it to DeriveCounterMode, which runs one CMAC per
 * output block. KeyCheckValue stands apart and encrypts with AES directly. Both routes call
 * InitializeGcrypt before opening a handle, and library failures surface as KeyDerivationError.
 */
#include "AdminKeyDerivation.h"

#include <gcrypt.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "Gcrypt.h"
#include "TokenRecognition.h"
#include "TokenStateText.h"
#include "Wipe.h"

namespace {

// Fixed for good: every key issued under a master depends on them.
constexpr std::string_view kAdminKeyLabel = "ktinit admin key";
// Differs from the key label, so the published check bytes come from another CMAC input than any
// token's key.
constexpr std::string_view kMasterCheckLabel = "ktinit master check";
constexpr std::size_t kBlock = 16;

class Mac {
  public:
    // A constructor that throws never gets its destructor run, so the handle must be closed here
    // when the key is refused.
    explicit Mac(const CrKey& key) {
        if (gcry_mac_open(&handle, GCRY_MAC_CMAC_AES, 0, nullptr) != 0) {
            throw KeyDerivationError("CMAC-AES is not available");
        }
        if (gcry_mac_setkey(handle, key.data(), key.size()) != 0) {
            gcry_mac_close(handle);
            throw KeyDerivationError("CMAC-AES refused the key");
        }
    }
    ~Mac() { gcry_mac_close(handle); }
    Mac(const Mac&) = delete;
    Mac& operator=(const Mac&) = delete;

    // One block: CMAC of `counter` and `fixed` into `block`.
    void Block(const std::array<uint8_t, 4>& counter, std::span<const uint8_t> fixed,
               std::array<uint8_t, kBlock>& block) {
        std::size_t size = block.size();
        // The reset clears the previous message but keeps the key, so one Mac serves all blocks of
        // an output.
        if (gcry_mac_reset(handle) != 0 ||
            gcry_mac_write(handle, counter.data(), counter.size()) != 0 ||
            gcry_mac_write(handle, fixed.data(), fixed.size()) != 0 ||
            gcry_mac_read(handle, block.data(), &size) != 0 || size != block.size()) {
            throw KeyDerivationError("CMAC-AES failed");
        }
    }

  private:
    gcry_mac_hd_t handle = nullptr;
};

std::array<uint8_t, 4> BigEndian32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// label || 0x00 || context || [L]32, L the output's length in bits.
std::vector<uint8_t> FixedData(std::string_view label, std::span<const uint8_t> context,
                               std::size_t outBytes) {
    // For a KT-521 key this gives 16 + 1 + 14 + 4 = 35 bytes, ending in 00 00 00 80 for 128 bits.
    std::vector<uint8_t> fixed(label.begin(), label.end());
    fixed.push_back(0x00);
    fixed.insert(fixed.end(), context.begin(), context.end());
    const std::array<uint8_t, 4> length = BigEndian32(static_cast<uint32_t>(outBytes * 8));
    fixed.insert(fixed.end(), length.begin(), length.end());
    return fixed;
}

}  // namespace

void DeriveCounterMode(const CrKey& key, std::span<const uint8_t> fixed, std::span<uint8_t> out) {
    // Rounds up: 16 bytes need one block, 17 need two, and an empty output needs none and stays
    // empty.
    const std::size_t blocks = (out.size() + kBlock - 1) / kBlock;
    if (blocks > 0xFF) {
        throw KeyDerivationError("too long an output asked of the key derivation");
    }
    InitializeGcrypt();
    Mac mac(key);
    std::array<uint8_t, kBlock> block{};
    for (std::size_t i = 0; i < blocks; ++i) {
        try {
            mac.Block(BigEndian32(static_cast<uint32_t>(i + 1)), fixed, block);
        } catch (...) {
            // Wipes the local block before passing the error on; blocks already copied to the
            // output stay there.
            SecureWipe(block);
            throw;
        }
        const std::size_t offset = i * kBlock;
        // The last block may be cut: for 20 bytes, the second pass copies min(16, 4) = 4.
        std::copy_n(block.begin(), std::min(kBlock, out.size() - offset), out.begin() + offset);
    }
    SecureWipe(block);
}

CrKey DeriveAdminKey(const CrKey& master, int32_t model, const std::array<uint8_t, 8>& serial) {
    // The model's name becomes part of the derivation, so an unknown model is refused before
    // ModelName is asked.
    if (model != kSubtype521 && model != kSubtype522) {
        throw KeyDerivationError("no administrative key for a token of an unknown model");
    }
    const std::string_view name = ModelName(model);
    std::vector<uint8_t> context(name.begin(), name.end());
    context.insert(context.end(), serial.begin(), serial.end());
    CrKey key{};
    DeriveCounterMode(master, FixedData(kAdminKeyLabel, context, key.size()), key);
    return key;
}

KeyCheck MasterCheck(const CrKey& master) {
    CrKey output{};
    DeriveCounterMode(master, FixedData(kMasterCheckLabel, {}, output.size()), output);
    KeyCheck check{};
    std::copy_n(output.begin(), check.size(), check.begin());
    // Only 3 of the 16 derived bytes leave this function.
    SecureWipe(output);
    return check;
}

KeyCheck KeyCheckValue(const CrKey& key) {
    InitializeGcrypt();
    gcry_cipher_hd_t cipher = nullptr;
    if (gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_ECB, 0) != 0) {
        throw KeyDerivationError("AES-128 is not available");
    }
    std::array<uint8_t, kBlock> block{};
    // With no separate input buffer, the zero block is encrypted in place. The result is kept in a
    // flag so that the cipher is closed on success and failure alike.
    const bool done = gcry_cipher_setkey(cipher, key.data(), key.size()) == 0 &&
                      gcry_cipher_encrypt(cipher, block.data(), block.size(), nullptr, 0) == 0;
    gcry_cipher_close(cipher);
    if (!done) {
        throw KeyDerivationError("AES-128 failed");
    }
    KeyCheck check{};
    std::copy_n(block.begin(), check.size(), check.begin());
    return check;
}
