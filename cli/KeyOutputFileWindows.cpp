// The key's file on Windows: created with a DACL for its owner alone (the
// folder's inherited entries do not apply), never through a link or over an
// existing name, and handed to the C library as a binary descriptor.
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "ExitStatus.h"
#include "KeyOutputFile.h"
#include "Translation.h"
#include "WinHandle.h"
#include "WindowsSecurity.h"
#include "WindowsText.h"

namespace {

[[noreturn]] void CannotCreate(DWORD error) {
    throw CliError(ExitStatus::CantCreate,
                   TrFormat("The output file cannot be created: %s", {WindowsErrorText(error)}));
}

}  // namespace

int CreateKeyOutputFile(const std::string& path) {
    OwnerOnlyFileSecurity security;
    if (security.Get() == nullptr) {
        CannotCreate(::GetLastError());
    }
    WinHandle file(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, security.Get(),
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    if (!file) {
        CannotCreate(::GetLastError());
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CannotCreate(ERROR_TOO_MANY_OPEN_FILES);
    }
    // The descriptor owns the handle now.
    file.Release();
    return fd;
}

int SyncKeyOutputFile(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return ::FlushFileBuffers(handle) ? 0 : EIO;
}

void RemoveKeyOutputFile(const std::string& path) {
    ::DeleteFileW(WideFromUtf8(path).c_str());
}
