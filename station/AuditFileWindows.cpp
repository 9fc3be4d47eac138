#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "AuditFile.h"
#include "ExitStatus.h"
#include "FileLines.h"
#include "Translation.h"
#include "WinHandle.h"
#include "WindowsSecurity.h"
#include "WindowsText.h"

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw CliError(ExitStatus::CantCreate, TrFormat("Audit file %s: %s", {path, why}));
}

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// The SID of the file's owner as a string, or empty.
std::string OwnerSid(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    const LocalMemory<void> owned(descriptor);
    wchar_t* text = nullptr;
    if (owner == nullptr || !ConvertSidToStringSidW(owner, &text)) {
        return {};
    }
    const LocalMemory<wchar_t> ownedText(text);
    return Utf8FromWide(text);
}

// Who may write to any file anyway, as root may on Linux: the local system
// and the administrators.
constexpr const char* kTrustedWriters[] = {"S-1-5-18", "S-1-5-32-544"};

// Rights that let someone change the file or who may.
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The first SID besides `user` and the trusted ones that the file's DACL lets
// write, or nothing. A file without a DACL lets everyone (S-1-1-0) in.
std::optional<std::string> OtherWriter(HANDLE file, const std::string& user) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const LocalMemory<void> owned(descriptor);
    if (dacl == nullptr) {
        return "S-1-1-0";
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) ||
            static_cast<const ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kWriteRights) == 0) {
            continue;
        }
        wchar_t* text = nullptr;
        if (!ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text)) {
            continue;
        }
        const LocalMemory<wchar_t> ownedText(text);
        const std::string sid = Utf8FromWide(text);
        if (sid != user && std::find(std::begin(kTrustedWriters), std::end(kTrustedWriters), sid) ==
                               std::end(kTrustedWriters)) {
            return sid;
        }
    }
    return std::nullopt;
}

// A Windows error as the errno Append reports.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        default:
            return EIO;
    }
}

OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

// An exclusive lock of the whole file, held while it lives: other writers
// of the same file, in this process or another, wait for it.
class FileLock {
  public:
    explicit FileLock(HANDLE file) : file(file) {
        OVERLAPPED whole{};
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
            error = ErrnoOf(GetLastError());
        }
    }
    ~FileLock() {
        if (error == 0) {
            OVERLAPPED whole{};
            UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int Error() const { return error; }

  private:
    HANDLE file;
    int error = 0;
};

ReadAt ReaderOf(HANDLE file) {
    return [file](char* buffer, std::size_t size, int64_t offset) -> std::size_t {
        OVERLAPPED at = At(offset);
        DWORD read = 0;
        if (!ReadFile(file, buffer, static_cast<DWORD>(size), &read, &at) &&
            GetLastError() != ERROR_HANDLE_EOF) {
            throw std::system_error(ErrnoOf(GetLastError()), std::generic_category());
        }
        return read;
    };
}

// 0, or the errno of what failed.
int CutTo(HANDLE file, int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof(end))
               ? 0
               : ErrnoOf(GetLastError());
}

int WriteAt(HANDLE file, const std::string& text, int64_t offset) {
    std::size_t done = 0;
    while (done < text.size()) {
        OVERLAPPED at = At(offset + static_cast<int64_t>(done));
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       &at)) {
            return ErrnoOf(GetLastError());
        }
        if (written == 0) {
            return EIO;
        }
        done += written;
    }
    return 0;
}

int Flushed(HANDLE file) {
    return FlushFileBuffers(file) ? 0 : ErrnoOf(GetLastError());
}

}  // namespace

AuditFile AuditFile::Open(const std::string& path) {
    OwnerOnlyFileSecurity security;
    const std::string user = security.User().Text();
    if (user.empty() || security.Get() == nullptr) {
        Refuse(path, WindowsErrorText(GetLastError()));
    }
    // Read as well: each line is made from the last one. Write data (not
    // only append) to cut off a torn or failed line. The link itself, never
    // what a reparse point leads to.
    constexpr DWORD kAccess =
        FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    const std::wstring name = WideFromUtf8(path);
    bool created = true;
    WinHandle file(
        CreateFileW(name.c_str(), kAccess, kShare, security.Get(), CREATE_NEW, kFlags, nullptr));
    if (!file && GetLastError() == ERROR_FILE_EXISTS) {
        created = false;
        file = WinHandle(
            CreateFileW(name.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr));
    }
    if (!file) {
        Refuse(path, WindowsErrorText(GetLastError()));
    }
    // A device (NUL, CON, a pipe) is no file to keep records in.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        Refuse(path, Tr("must be a regular file"));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) {
        Refuse(path, WindowsErrorText(GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        Refuse(path, Tr("a symbolic link or another reparse point is not accepted"));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Refuse(path, Tr("must be a regular file"));
    }
    if (!created) {
        const std::string owner = OwnerSid(file.Get());
        if (owner != user) {
            Refuse(path, TrFormat("belongs to another user (%s)", {owner}));
        }
        if (const std::optional<std::string> other = OtherWriter(file.Get(), user)) {
            Refuse(path, TrFormat("other users may change it (%s may write); take their write "
                                  "permission away",
                                  {*other}));
        }
    }
    if (info.nNumberOfLinks > 1) {
        Refuse(path,
               TrFormat("has more than one hard link (%s)", {std::to_string(info.nNumberOfLinks)}));
    }
    return AuditFile(file.Release(), path);
}

AuditFile::AuditFile(AuditFile&& other) noexcept
    : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)), path(std::move(other.path)) {}

AuditFile::~AuditFile() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
        CloseHandle(handle);
    }
}

int AuditFile::Append(const std::string& line) {
    return Append([&line](std::string_view, const std::function<int64_t()>&) { return line; });
}

int AuditFile::Append(const LineMaker& makeLine) {
    // From the length read to the end of the write, no other writer that
    // takes the lock appends: the length is where this line begins.
    const FileLock lock(handle);
    if (lock.Error() != 0) {
        return lock.Error();
    }
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle, &length)) {
        return ErrnoOf(GetLastError());
    }
    int64_t size = length.QuadPart;
    std::string line;
    try {
        const ReadAt read = ReaderOf(handle);
        auto [last, start] = LastLine(read, size);
        if (!last.empty() && last.back() != '\n') {
            if (const int error = CutTo(handle, start); error != 0) {
                return error;
            }
            size = start;
            std::tie(last, start) = LastLine(read, start);
        }
        if (!last.empty()) {
            last.pop_back();
        }
        line = makeLine(last, [&read, size] { return CountLines(read, size); });
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    int error = WriteAt(handle, line, size);
    if (error == 0) {
        error = Flushed(handle);
    }
    if (error != 0) {
        // Whatever part of the line got in is cut off again, so that the
        // next line starts a line of its own.
        CutTo(handle, size);
        Flushed(handle);
    }
    return error;
}
