#include "SecretInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ExitStatus.h"
#include "FileDescriptor.h"
#include "Translation.h"
#include "Wipe.h"

namespace {

// A source's file opened for reading; raises CliError (missing input).
int OpenSourceFile(const std::string& path, const std::string& option) {
    // A FIFO is a source like any other (a shell's process substitution
    // gives one): opening it waits for its writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            throw CliError(ExitStatus::NoInput, TrFormat("%s: file not found", {option}));
        }
        throw CliError(ExitStatus::NoInput, TrFormat("%s: the file cannot be opened: %s",
                                                     {option, std::strerror(error)}));
    }
    return fd;
}

}  // namespace

std::size_t ReadDescriptorInput(int fd, SecretInputBuffer& buffer, const std::string& option) {
    // Asked first: read() tells a descriptor open for writing only from one
    // not open at all by neither.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        throw CliError(ExitStatus::NoInput, TrFormat("%s: the descriptor is not open", {option}));
    }
    if ((flags & O_ACCMODE) == O_WRONLY) {
        throw CliError(
            ExitStatus::NoInput,
            TrFormat("%s: the descriptor is open for writing only, not for reading", {option}));
    }
    std::size_t size = 0;
    while (size < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            SecureWipe(buffer);
            throw CliError(ExitStatus::NoInput,
                           TrFormat("%s: cannot be read: %s", {option, std::strerror(error)}));
        }
        size += static_cast<std::size_t>(n);
    }
    return size;
}

std::size_t ReadFileInput(const std::string& path, SecretInputBuffer& buffer,
                          const std::string& option) {
    const FileDescriptor file(OpenSourceFile(path, option));
    return ReadDescriptorInput(file.Get(), buffer, option);
}
