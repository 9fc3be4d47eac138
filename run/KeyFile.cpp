#include "KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "FileDescriptor.h"
#include "Wipe.h"

namespace {

#ifdef _WIN32
// Windows opens no FIFO by path and has no controlling terminal; its files are
// read in binary.
constexpr int kOpenFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
int Read(int fd, void* buffer, unsigned size) {
    return ::_read(fd, buffer, size);
}
#else
// Without O_NONBLOCK, opening a FIFO would wait for a writer for good; a
// regular file ignores the flag.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
ssize_t Read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}
#endif

}  // namespace

KeyFileResult ReadKeyFile(const std::string& path, CrKey& key, int* error) {
    const auto failed = [error](KeyFileResult result, int number) {
        if (error != nullptr) {
            *error = number;
        }
        return result;
    };
    FileDescriptor file(::open(path.c_str(), kOpenFlags));
    if (file.Get() < 0) {
        return errno == ENOENT ? KeyFileResult::NotFound : failed(KeyFileResult::CannotOpen, errno);
    }
    // Only a regular file holds a key: what a FIFO, socket or device delivers
    // is not a file of 16 bytes. Checked on the descriptor, so nothing can be
    // swapped in between the check and the read.
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        return failed(KeyFileResult::ReadFailed, errno);
    }
    // A folder opens; reading it fails.
    if (S_ISDIR(info.st_mode)) {
        return failed(KeyFileResult::ReadFailed, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return KeyFileResult::WrongFormat;
    }
    std::array<uint8_t, 32> buffer{};
    const auto got = Read(file.Get(), buffer.data(), buffer.size());
    if (got < 0) {
        return failed(KeyFileResult::ReadFailed, errno);
    }
    KeyFileResult result = KeyFileResult::WrongFormat;
    if (got == static_cast<std::remove_const_t<decltype(got)>>(key.size())) {
        std::copy_n(buffer.begin(), key.size(), key.begin());
        result = KeyFileResult::Loaded;
    }
    SecureWipe(buffer);
    return result;
}
