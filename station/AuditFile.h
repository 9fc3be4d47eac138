#pragma once
// The audit file: JSON lines appended, one record per line, never truncated.

#include <string>

class AuditFile {
  public:
    // Opens `path` for appending, creating it with mode 0600 whatever the
    // umask. Refuses a symbolic link (one planted in a shared folder would
    // send the records elsewhere), anything but a regular file, and a file
    // someone else could change: owned by another user, writable by group
    // or others, or with another hard link (a name elsewhere that another
    // user may reach). Throws CliError (status 73) with the reason.
    static AuditFile Open(const std::string& path);

    AuditFile(AuditFile&& other) noexcept;
    AuditFile& operator=(AuditFile&&) = delete;
    AuditFile(const AuditFile&) = delete;
    AuditFile& operator=(const AuditFile&) = delete;
    ~AuditFile();

    // Appends `line` whole and syncs it, or leaves the file as it was: under
    // an exclusive flock of the file (other writers of the same file, this
    // program's or a rotation script's `flock`, wait for it), a write that
    // fails part-way is cut off again, so the file never holds half a line.
    // 0, or the errno of what failed (ENOSPC for a full disk, EFBIG past the
    // file size limit).
    int Append(const std::string& line);
    const std::string& Path() const { return path; }

  private:
    AuditFile(int fd, std::string path) : fd(fd), path(std::move(path)) {}

    int fd;
    std::string path;
};
