#include "SystemErrorText.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "CardErrors.h"

#ifdef _WIN32

#include <array>

// Windows has one message table for system and PC/SC codes alike.
std::string SystemErrorText(uint32_t code) {
    std::array<char, 255> text{};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text.data(), static_cast<DWORD>(text.size() - 1), nullptr);
    return std::string(text.data(), length);
}

#else

namespace {

// pcsc-lite answers codes it does not know with this text and the number,
// which is no text at all for the caller.
constexpr std::string_view kPcscUnknown = "Unknown error";

bool IsPcscCode(uint32_t code) {
    return (code & 0xFFFF0000u) == 0x80100000u;
}

std::string PcscText(uint32_t code) {
    // The library's buffer is per thread and reused by the next call: copy it
    // at once.
    const char* text = pcsc_stringify_error(static_cast<LONG>(code));
    std::string copy = text != nullptr ? text : "";
    if (copy.starts_with(kPcscUnknown)) {
        return {};
    }
    return copy;
}

}  // namespace

std::string SystemErrorText(uint32_t code) {
    if (IsPcscCode(code)) {
        return PcscText(code);
    }
    // The Windows code for an invalid parameter; POSIX numbers its errors
    // differently, so only this one code maps to a text here.
    if (code == kErrInvalidParameter) {
        return std::strerror(EINVAL);
    }
    return {};
}

#endif
