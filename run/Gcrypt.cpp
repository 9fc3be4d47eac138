#include "Gcrypt.h"

#include <gcrypt.h>

#include <array>
#include <mutex>

#include "HexText.h"

void InitializeGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Another part of the process may have initialized it already.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) {
            return;
        }
        gcry_check_version(nullptr);
        // Keys live in the program's own wiped buffers; libgcrypt wipes its
        // contexts when they are closed.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

std::string Sha256Hex(std::string_view data) {
    InitializeGcrypt();
    std::array<uint8_t, 32> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data.data(), data.size());
    return HexText(digest.data(), digest.size(), HexCase::Lower);
}
