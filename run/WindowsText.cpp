/*
 * Converts between UTF-8 and UTF-16 by calling the Win32 function twice: once without a buffer to
 * learn the length, then again to fill a string of that size. Both directions treat failure alike,
 * giving an empty string. WindowsErrorText fetches the system's message in UTF-16, trims it and
 * passes it through Utf8FromWide.
 */
#include "WindowsText.h"

#include <windows.h>

#include <array>
#include <climits>
#include <cstdio>

std::wstring WideFromUtf8(std::string_view text) {
    // The API counts in int and fails on length zero, so both cases end here. Longer text becomes
    // empty, not cut.
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    }
    return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr,
                              nullptr);
    }
    return narrow;
}

std::string WindowsErrorText(uint32_t code) {
    std::array<wchar_t, 512> text{};
    DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text.data(), static_cast<DWORD>(text.size() - 1), nullptr);
    // For example, "Access is denied.\r\n" becomes "Access is denied".
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.')) {
        --length;
    }
    // "Error " and eight digits take 15 chars with the terminator, so 16 hold it.
    if (length == 0) {
        std::array<char, 16> number{};
        std::snprintf(number.data(), number.size(), "Error %08X", static_cast<unsigned>(code));
        return number.data();
    }
    return Utf8FromWide(std::wstring_view(text.data(), length));
}
