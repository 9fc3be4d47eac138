#include "AuditFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "ExitStatus.h"
#include "FileLines.h"
#include "Translation.h"
#include "WriteAll.h"

namespace {

constexpr mode_t kMode = 0600;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw CliError(ExitStatus::CantCreate, TrFormat("Audit file %s: %s", {path, why}));
}

// Why a file someone else could change or replace is no audit file, or
// nothing. `created`: the program made it just now (its mode is set after).
std::optional<std::string> WhyOthersCouldChange(const struct stat& info, bool created) {
    if (info.st_uid != ::geteuid()) {
        return TrFormat("belongs to another user (uid %s)", {std::to_string(info.st_uid)});
    }
    if (!created && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::array<char, 8> mode{};
        std::snprintf(mode.data(), mode.size(), "%04o",
                      static_cast<unsigned>(info.st_mode & 07777));
        return TrFormat(
            "its group or other users may change it (mode %s); take their write permission "
            "away: chmod go-w",
            {mode.data()});
    }
    // Another name for the same file, perhaps in a folder others can reach.
    if (info.st_nlink > 1) {
        return TrFormat("has more than one hard link (%s)", {std::to_string(info.st_nlink)});
    }
    return std::nullopt;
}

// Retries a call that a signal interrupted; its result, -1 with errno set on
// failure.
template <typename Call>
auto Retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

// An exclusive flock of the whole file, held while it lives. flock rather
// than a POSIX record lock: a record lock belongs to the process and goes
// with the close of any of its descriptors of the file, and does not keep
// out a second descriptor of the same process; a flock belongs to this
// open file, keeps out every other open of the file, in this process or
// another, and is the lock `flock(1)` takes, so that a script that rotates
// or reads the file can wait for a line to be whole.
class FileLock {
  public:
    explicit FileLock(int fd) : fd(fd) {
        if (Retried([fd] { return ::flock(fd, LOCK_EX); }) != 0) {
            error = errno;
        }
    }
    ~FileLock() {
        if (error == 0) {
            ::flock(fd, LOCK_UN);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int Error() const { return error; }

  private:
    int fd;
    int error = 0;
};

// Reads at an offset, as LastLine and CountLines ask.
ReadAt ReaderOf(int fd) {
    return [fd](char* buffer, std::size_t size, int64_t offset) {
        const ssize_t n = Retried([&] { return ::pread(fd, buffer, size, offset); });
        if (n < 0) {
            throw std::system_error(errno, std::generic_category());
        }
        return static_cast<std::size_t>(n);
    };
}

int Synced(int fd) {
    return Retried([fd] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

}  // namespace

AuditFile AuditFile::Open(const std::string& path) {
    // Not blocking: a FIFO would otherwise hold the program until someone
    // reads it, and is refused below anyway.
    // Read as well: each line is made from the last one.
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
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
    if (const std::optional<std::string> why = WhyOthersCouldChange(info, created)) {
        Refuse(path, *why);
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
    return Append([&line](std::string_view, const std::function<int64_t()>&) { return line; });
}

int AuditFile::Append(const LineMaker& makeLine) {
    // From the length read to the end of the write, no other writer that
    // takes the lock appends: the length is where this line begins.
    const FileLock lock(fd);
    if (lock.Error() != 0) {
        return lock.Error();
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    std::string line;
    try {
        const ReadAt read = ReaderOf(fd);
        auto [last, start] = LastLine(read, info.st_size);
        if (!last.empty() && last.back() != '\n') {
            if (Retried([&] { return ::ftruncate(fd, start); }) != 0) {
                return errno;
            }
            info.st_size = start;
            std::tie(last, start) = LastLine(read, start);
        }
        if (!last.empty()) {
            last.pop_back();
        }
        const off_t size = info.st_size;
        line = makeLine(last, [&read, size] { return CountLines(read, size); });
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    // A short write tells no reason; the rest is written again, which
    // either completes the line or fails with the reason (ENOSPC, EFBIG).
    int error = WriteAll(fd, line);
    if (error == 0) {
        error = Synced(fd);
    }
    if (error != 0) {
        // Whatever part of the line got in is cut off again, so that the
        // next line, of this run or a later one, starts a line of its own.
        Retried([&] { return ::ftruncate(fd, info.st_size); });
        Synced(fd);
    }
    return error;
}
