#include "WindowsSecurity.h"

#include "WinHandle.h"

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
