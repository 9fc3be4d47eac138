#pragma once
// A file descriptor closed on every path.

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    int Get() const { return fd; }
    // Closed before its end (a pipe's end the other side waits on); -1 after.
    void Close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

  private:
    int fd;
};
