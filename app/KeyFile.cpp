#include "KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>

#include "Wipe.h"

namespace {

// Closes the descriptor on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }

  private:
    int fd;
};

}  // namespace

KeyFileResult ReadKeyFile(const QString& path, CrKey& key) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer for good; a
    // regular file ignores the flag.
    FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        return KeyFileResult::NotFound;
    }
    // Only a regular file holds a key: what a FIFO, socket or device delivers
    // is not a file of 16 bytes. Checked on the descriptor, so nothing can be
    // swapped in between the check and the read.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return KeyFileResult::WrongFormat;
    }
    std::array<uint8_t, 32> buffer{};
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    KeyFileResult result = KeyFileResult::WrongFormat;
    if (got == static_cast<ssize_t>(key.size())) {
        std::copy_n(buffer.begin(), key.size(), key.begin());
        result = KeyFileResult::Loaded;
    }
    SecureWipe(buffer);
    return result;
}
