/*
 * Asks the system for the effective user and the host name through fixed stack buffers, copying
 * each answer into the returned string.
 */
#include "SystemIdentity.h"

#include <pwd.h>
#include <unistd.h>

#include <array>

std::string CurrentUserName() {
    const uid_t uid = ::geteuid();
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    // Success with a null result means no entry for this uid.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

std::string HostName() {
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0) {
        return {};
    }
    return host.data();
}
