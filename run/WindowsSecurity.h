#pragma once
// Security descriptors' parts for the process and its files, Windows only:
// the user's SID and ACLs of entries that allow.

#include <windows.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The SID of the user the process runs as, copied out of its token.
class UserSid {
  public:
    UserSid();
    // Null when the token could not tell; GetLastError says why.
    PSID Get() const { return sid; }
    // "S-1-5-21-...", or empty when the SID is unknown.
    std::string Text() const;

  private:
    std::vector<DWORD> buffer;
    PSID sid = nullptr;
};

// An ACL that allows each SID its mask, and nothing else.
class AllowingAcl {
  public:
    explicit AllowingAcl(std::initializer_list<std::pair<PSID, ACCESS_MASK>> entries);
    // Null when it could not be built; GetLastError says why.
    ACL* Get() { return built ? reinterpret_cast<ACL*>(buffer.data()) : nullptr; }

  private:
    std::vector<DWORD> buffer;
    bool built = false;
};

// What creates a file for the user alone: owned by them, with a protected DACL
// (the folder's inheritable entries stay out) that gives them full access and
// nobody else any. Refers to itself: neither copied nor moved.
class OwnerOnlyFileSecurity {
  public:
    OwnerOnlyFileSecurity();
    OwnerOnlyFileSecurity(const OwnerOnlyFileSecurity&) = delete;
    OwnerOnlyFileSecurity& operator=(const OwnerOnlyFileSecurity&) = delete;
    // For CreateFileW; null when it could not be built (GetLastError says why).
    SECURITY_ATTRIBUTES* Get() { return built ? &attributes : nullptr; }
    const UserSid& User() const { return user; }

  private:
    UserSid user;
    AllowingAcl acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool built = false;
};
