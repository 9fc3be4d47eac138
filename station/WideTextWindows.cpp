/*
 * Converts between UTF-8 and UTF-16 with two calls each, one to measure and one to fill, and puts
 * Windows error numbers into words.
 */
#include <array>
#include <cstdio>

#include "WideText.h"

std::wstring Utf16(std::string_view text) {
    // The API fails on a zero length, so empty text returns first.
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    // Given an explicit input length, the size counts no NUL: the two bytes of "é" make one unit.
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

std::string WindowsErrorText(DWORD error) {
    std::array<wchar_t, 512> text{};
    // Without the ignore flag, a message holding %1 would need arguments, and none are passed.
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text.data(), static_cast<DWORD>(text.size() - 1), nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.')) {
        --length;
    }
    // Also reached when trimming left nothing; error 5 would give "Error 00000005".
    if (length == 0) {
        std::array<char, 24> code{};
        std::snprintf(code.data(), code.size(), "Error %08lX", static_cast<unsigned long>(error));
        return code.data();
    }
    return Utf8(std::wstring_view(text.data(), length));
}
