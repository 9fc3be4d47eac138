#include "AuditFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ExitStatus.h"
#include "Translation.h"

namespace {

constexpr mode_t kMode = 0600;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw CliError(ExitStatus::CantCreate, TrFormat("Audit file %s: %s", {path, why}));
}

}  // namespace

AuditFile AuditFile::Open(const std::string& path) {
    // Not blocking: a FIFO would otherwise hold the program until someone
    // reads it, and is refused below anyway.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool created = true;
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kMode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        const int error = errno;
        Refuse(path, error == ELOOP ? Tr("a symbolic link is not accepted") : std::strerror(error));
    }
    AuditFile file(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Refuse(path, Tr("must be a regular file"));
    }
    // The umask may have taken bits off, or left group and others some.
    if (created && ::fchmod(fd, kMode) != 0) {
        Refuse(path, std::strerror(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        Refuse(path, std::strerror(errno));
    }
    return file;
}

AuditFile::AuditFile(AuditFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path)) {}

AuditFile::~AuditFile() {
    if (fd >= 0) {
        ::close(fd);
    }
}

int AuditFile::Append(const std::string& line) {
    ssize_t written = -1;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        return errno;
    }
    // A second write could land after another writer's line: the record
    // would be split, so a short write is a failure.
    if (static_cast<std::size_t>(written) != line.size()) {
        return EIO;
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}
