/*
 * Creates, syncs and removes the file a key is written to, through POSIX calls; closing the
 * descriptor is left to the caller.
 */
#include "KeyOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ExitStatus.h"
#include "Translation.h"

int CreateKeyOutputFile(const std::string& path) {
    // The mode is given at creation, so the file has no moment with wider permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        throw CliError(ExitStatus::CantCreate,
                       TrFormat("The output file cannot be created: %s", {std::strerror(error)}));
    }
    return fd;
}

int SyncKeyOutputFile(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

void RemoveKeyOutputFile(const std::string& path) {
    ::unlink(path.c_str());
}
