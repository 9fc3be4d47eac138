/*
 * Turns an error code into the text a test expects: on Windows looked up from the code, elsewhere
 * simply the caller's wording.
 */
#include "PlatformText.h"

#ifdef _WIN32

#include <windows.h>

#include <array>
#include <cstdio>

std::string PlatformText(uint32_t code, const char*) {
    std::array<char, 255> message{};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       message.data(), static_cast<DWORD>(message.size() - 1), nullptr);
    // A failed lookup returns length 0, which leaves the string empty and leads to the fallback
    // below.
    std::string text(message.data(), length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.empty()) {
        std::array<char, 16> fallback{};
        std::snprintf(fallback.data(), fallback.size(), "Error %08X", static_cast<unsigned>(code));
        return fallback.data();
    }
    return text;
}

#else

std::string PlatformText(uint32_t, const char* text) {
    return text;
}

#endif
