#pragma once
// Windows: the program's UTF-8 text and the UTF-16 of the W functions, and
// the system's text for an error number.

#include <windows.h>

#include <string>
#include <string_view>

// Invalid sequences are replaced, never dropped silently.
std::wstring Utf16(std::string_view text);
std::string Utf8(std::wstring_view text);
// FormatMessageW's text for `error`, without its line end; "Error XXXXXXXX"
// when the system has none.
std::string WindowsErrorText(DWORD error);
