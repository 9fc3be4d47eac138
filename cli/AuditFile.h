#pragma once
// The audit file: JSON lines appended, one record per line, never truncated.

#include <string>

class AuditFile {
  public:
    // Opens `path` for appending, creating it with mode 0600 whatever the
    // umask. Refuses a symbolic link (one planted in a shared folder would
    // send the records elsewhere) and anything but a regular file. Throws
    // CliError (status 73) with the reason.
    static AuditFile Open(const std::string& path);

    AuditFile(AuditFile&& other) noexcept;
    AuditFile& operator=(AuditFile&&) = delete;
    AuditFile(const AuditFile&) = delete;
    AuditFile& operator=(const AuditFile&) = delete;
    ~AuditFile();

    // Appends `line` with one write, so that it is never split by another
    // writer's line, then syncs it. 0, or the errno of what failed (a short
    // write is EIO).
    int Append(const std::string& line);
    const std::string& Path() const { return path; }

  private:
    AuditFile(int fd, std::string path) : fd(fd), path(std::move(path)) {}

    int fd;
    std::string path;
};
