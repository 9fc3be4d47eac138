/*
 * Reads a file's owner and DACL through the Windows security API and turns them into strings and
 * masks. ReadFileSecurity walks the ACEs in their stored order and puts each SID it knows how to
 * find through SidText. ProcessUserSid uses the same conversion, so an owner, an entry and the
 * current user can be compared as text. EntryLine then joins one entry into a line.
 */
#include "AclEntries.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

std::string Narrow(const wchar_t* text) {
    // With a length of -1 the terminating zero is counted, so an empty text gives 1 and a failure
    // 0; both end as an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    // The second call wrote the terminator too: "abc" came back as 4 bytes and leaves here as 3.
    utf8.pop_back();
    return utf8;
}

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return Narrow(text);
}

}  // namespace

std::optional<FileSecurity> ReadFileSecurity(const std::wstring& path, DWORD& error) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // owner and dacl point into this one block, so it has to live until the loop below is done,
    // and neither is freed by itself.
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    FileSecurity security;
    security.owner = SidText(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        security.isProtected = (control & SE_DACL_PROTECTED) != 0;
    }
    // A null DACL skips the loop and so yields no entries, just as an empty one does.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        AclEntry entry;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            entry.type = "allow";
            entry.mask = allowed->Mask;
            // The SID lies inside the ACE, and SidStart is merely its first DWORD, so its address
            // serves as the PSID.
            entry.sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* denied = static_cast<const ACCESS_DENIED_ACE*>(ace);
            entry.type = "deny";
            entry.mask = denied->Mask;
            entry.sid = SidText(const_cast<DWORD*>(&denied->SidStart));
        } else {
            // Other ACE types may be laid out differently, so the mask stays 0 and the SID empty.
            entry.type = std::to_string(header->AceType);
        }
        security.entries.push_back(entry);
    }
    return security;
}

std::string ProcessUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return {};
    }
    const std::unique_ptr<void, decltype(&CloseHandle)> token(raw, &CloseHandle);
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it is made for the size, which also covers
    // the SID that TOKEN_USER points to.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    auto buffer = std::make_unique<BYTE[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) {
        return {};
    }
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid);
}

std::string EntryLine(const AclEntry& entry) {
    std::array<char, 16> mask{};
    std::snprintf(mask.data(), mask.size(), "0x%08lX", static_cast<unsigned long>(entry.mask));
    return entry.sid + " " + mask.data() + " " + entry.type;
}
