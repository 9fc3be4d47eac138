/*
 * Makes an eight-digit decimal code by adding a random draw to bits mixed from a tick count. The
 * overload without arguments supplies the current counter and the shared generator.
 */
#include "UnblockCode.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

std::mt19937& ProcessRandom() {
    static std::mt19937 generator;
    return generator;
}

void SeedProcessRandom() {
    ProcessRandom().seed(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
}

std::string GenerateUnblockCode(uint32_t t, std::mt19937& random) {
    // With t = 1 and a draw of 0, x is 262144 and the padded code 00262144.
    uint32_t x = ((t << 18) ^ (t >> 8)) & 0x03FFFFFFu;
    std::uniform_int_distribution<uint32_t> draw(0, 32891136u);
    uint32_t v = x + draw(random);
    std::string code = std::to_string(v);
    if (code.size() < 8) {
        code.insert(0, 8 - code.size(), '0');
    }
    return code;
}

std::string GenerateUnblockCode() {
    return GenerateUnblockCode(static_cast<uint32_t>(ReadTimeStampCounter()), ProcessRandom());
}
