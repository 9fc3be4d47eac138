/*
 * Builds Windows security attributes that grant file access to the process's own user alone. The
 * user's SID is read from the process token, goes into an access list, and both go into a
 * descriptor. Each step that fails leaves its result unset, which the next one checks.
 */
#include "WindowsSecurity.h"

#include <sddl.h>

#include "WinHandle.h"
#include "WindowsText.h"

UserSid::UserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return;
    }
    const WinHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return;
    }
    // Rounds up to whole DWORDs: 44 bytes give 12 elements, 48 bytes. The SID found below points
    // into this buffer.
    buffer.assign(size / sizeof(DWORD) + 1, 0);
    if (::GetTokenInformation(token, TokenUser, buffer.data(),
                              static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &size)) {
        sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    }
}

AllowingAcl::AllowingAcl(std::initializer_list<std::pair<PSID, ACCESS_MASK>> entries) {
    DWORD size = sizeof(ACL);
    for (const auto& [sid, mask] : entries) {
        if (sid == nullptr || !::IsValidSid(sid)) {
            ::SetLastError(ERROR_INVALID_SID);
            return;
        }
        // The entry's last DWORD is already the SID's start, so it is not counted twice: a 28-byte
        // SID adds 12 - 4 + 28 = 36.
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
    }
    buffer.assign(size / sizeof(DWORD) + 1, 0);
    const auto acl = reinterpret_cast<ACL*>(buffer.data());
    if (!::InitializeAcl(acl, size, ACL_REVISION)) {
        return;
    }
    for (const auto& [sid, mask] : entries) {
        if (!::AddAccessAllowedAce(acl, ACL_REVISION, mask, sid)) {
            return;
        }
    }
    built = true;
}

std::string UserSid::Text() const {
    wchar_t* text = nullptr;
    if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    std::string utf8 = Utf8FromWide(text);
    ::LocalFree(text);
    return utf8;
}

OwnerOnlyFileSecurity::OwnerOnlyFileSecurity() : acl({{user.Get(), FILE_ALL_ACCESS}}) {
    // A null list set as present would grant everyone full access, so it stops here. The
    // descriptor keeps pointers to the SID and list; the protected flag keeps out inherited
    // entries.
    if (acl.Get() == nullptr ||
        !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorOwner(&descriptor, user.Get(), FALSE) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl.Get(), FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return;
    }
    attributes = {sizeof attributes, &descriptor, FALSE};
    built = true;
}
