/*
 * Fills a buffer from the platform's random source piece by piece, moving the pointer on until no
 * bytes are left, and throws on a failed call, when earlier pieces may already be written.
 */
#include "SystemRandom.h"

#include <cerrno>

#include "Wipe.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#elif defined(__linux__)
#include <sys/random.h>
#else
#include <unistd.h>
#endif

void FillFromSystemRandom(void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
#if defined(_WIN32)
    while (size > 0) {
        // The count is a 32-bit ULONG, so larger sizes go in slices: 0x18000000 bytes become
        // 0x10000000, then 0x08000000.
        const ULONG part = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            throw SystemRandomError("the system's random source failed");
        }
        bytes += part;
        size -= part;
    }
#elif defined(__linux__)
    while (size > 0) {
        // A call may give fewer bytes than asked: 300 of 1000 leaves 700 for the next round.
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            // A signal broke the call off; pointer and size are unchanged, so the same request is
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            throw SystemRandomError("the system's random source failed");
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
#else
    // getentropy gives at most 256 bytes a call.
    while (size > 0) {
        const std::size_t part = size > 256 ? 256 : size;
        if (::getentropy(bytes, part) != 0) {
            throw SystemRandomError("the system's random source failed");
        }
        bytes += part;
        size -= part;
    }
#endif
}

uint32_t SystemRandomWord() {
    uint32_t word = 0;
    FillFromSystemRandom(&word, sizeof word);
    // The caller's copy is its own to wipe; this frame's is not left behind.
    const uint32_t drawn = word;
    SecureWipe(&word, sizeof word);
    return drawn;
}
