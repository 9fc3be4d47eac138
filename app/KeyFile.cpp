#include "KeyFile.h"

#include <fcntl.h>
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
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return KeyFileResult::NotFound;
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
