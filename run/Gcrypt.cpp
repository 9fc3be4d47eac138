#include "Gcrypt.h"

#include <gcrypt.h>

#include <array>
#include <mutex>
#include <vector>

namespace {

std::string LowerHex(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

}  // namespace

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
    std::array<unsigned char, 32> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data.data(), data.size());
    return LowerHex(digest.data(), digest.size());
}

std::string RandomHex(std::size_t bytes) {
    InitializeGcrypt();
    std::vector<unsigned char> random(bytes);
    gcry_randomize(random.data(), random.size(), GCRY_STRONG_RANDOM);
    return LowerHex(random.data(), random.size());
}
