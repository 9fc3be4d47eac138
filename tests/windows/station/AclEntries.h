#pragma once
// A file's owner and DACL as GetNamedSecurityInfoW gives them, SIDs as
// strings: what audit_acl_probe prints and the tests compare.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AclEntry {
    std::string sid;
    uint32_t mask = 0;
    // "allow", "deny", or the ACE type's number.
    std::string type;
};

struct FileSecurity {
    std::string owner;
    // The DACL takes nothing from the folder (SE_DACL_PROTECTED).
    bool isProtected = false;
    std::vector<AclEntry> entries;
};

// The file's security, or nothing with `error` set (a Windows error).
std::optional<FileSecurity> ReadFileSecurity(const std::wstring& path, DWORD& error);

// The SID of the user this process runs as.
std::string ProcessUserSid();

// "S-1-5-21-… 0x001F01FF allow"
std::string EntryLine(const AclEntry& entry);
