#pragma once
// The audit file: JSON lines appended, one record per line, never truncated
// but for a torn last line, which no record follows.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class AuditFile {
  public:
    // Opens `path` for appending (and reading its last line), creating it
    // with mode 0600 whatever the umask. Refuses a symbolic link (one planted
    // in a shared folder would send the records elsewhere), anything but a
    // regular file, and a file someone else could change: owned by another
    // user, writable by group or others, or with another hard link (a name
    // elsewhere that another user may reach). Throws CliError (status 73)
    // with the reason.
    // On Windows: created with a protected DACL that lets its owner (this
    // user, made its owner) alone in; a reparse point (a symbolic link or a
    // junction's target) is refused, as is anything but a disk file, another
    // user's file, one whose DACL lets others write (the local system and the
    // administrators aside, who may as root may) or one with another hard
    // link.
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

    // Makes the line to append from the file's last line (without its LF;
    // empty for an empty file) and, asked, the number of lines the file
    // holds, and returns it ended by LF.
    using LineMaker = std::function<std::string(std::string_view lastLine,
                                                const std::function<int64_t()>& lines)>;
    // As Append, the line made under the same lock: several writers of one
    // file each see the line the other wrote last. A torn last line, left by
    // a write that a crash or power loss interrupted, is cut off first: the
    // file never holds half a line.
    int Append(const LineMaker& makeLine);
    const std::string& Path() const { return path; }

  private:
#ifdef _WIN32
    // The file's HANDLE.
    AuditFile(void* handle, std::string path) : handle(handle), path(std::move(path)) {}
    void* handle;
#else
    AuditFile(int fd, std::string path) : fd(fd), path(std::move(path)) {}
    int fd;
#endif
    std::string path;
};
