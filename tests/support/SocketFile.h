#pragma once
// A file that is there and that nobody can open, root included: the name of
// a UNIX-domain socket (open() answers ENXIO). POSIX only.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

// Binds a socket to `path` and closes it; the name stays. False on failure.
inline bool MakeSocketFile(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (unixSocket < 0) {
        return false;
    }
    const bool bound =
        ::bind(unixSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(unixSocket);
    return bound;
}
