/*
 * Gets the user and host names from the W functions and converts them to UTF-8, cutting each to
 * its length first so that no NUL ends up in the string.
 */
#include <windows.h>

#include <lmcons.h>

#include <string>

#include "SystemIdentity.h"
#include "WindowsText.h"

std::string CurrentUserName() {
    std::wstring name(UNLEN + 1, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    if (!GetUserNameW(name.data(), &size) || size == 0) {
        return {};
    }
    // The size counts the terminating NUL.
    return Utf8FromWide(std::wstring_view(name.data(), size - 1));
}

std::string HostName() {
    DWORD size = 0;
    // With no buffer this call fails by design and only stores the size needed, NUL included: 8
    // for a seven-letter name.
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) {
        return {};
    }
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
        return {};
    }
    // Here the size leaves the NUL out.
    return Utf8FromWide(std::wstring_view(name.data(), size));
}
