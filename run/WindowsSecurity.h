#pragma once
// Security descriptors' parts for the process and its files, Windows only:
// the user's SID and ACLs of entries that allow.

#include <windows.h>

#include <initializer_list>
#include <utility>
#include <vector>

// The SID of the user the process runs as, copied out of its token.
class UserSid {
  public:
    UserSid();
    // Null when the token could not tell; GetLastError says why.
    PSID Get() const { return sid; }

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
