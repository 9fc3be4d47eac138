// Secret sources on Windows: standard input's handle, or a disk file opened
// by its UTF-16 name; read with ReadFile, as bytes.
#include <io.h>

#include "ExitStatus.h"
#include "SecretInput.h"
#include "Translation.h"
#include "WinHandle.h"
#include "WindowsText.h"
#include "Wipe.h"

namespace {

HANDLE HandleOf(int fd) {
    if (fd == 0) {
        return ::GetStdHandle(STD_INPUT_HANDLE);
    }
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

std::size_t ReadHandle(HANDLE handle, SecretInputBuffer& buffer, const std::string& option) {
    std::size_t size = 0;
    while (size < buffer.size()) {
        DWORD read = 0;
        if (!::ReadFile(handle, buffer.data() + size, static_cast<DWORD>(buffer.size() - size),
                        &read, nullptr)) {
            const DWORD error = ::GetLastError();
            // The writer of a pipe closed its end: the end of the input.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                break;
            }
            SecureWipe(buffer);
            throw CliError(ExitStatus::NoInput,
                           TrFormat("%s: cannot be read: %s", {option, WindowsErrorText(error)}));
        }
        if (read == 0) {
            break;
        }
        size += read;
    }
    return size;
}

}  // namespace

std::size_t ReadDescriptorInput(int fd, SecretInputBuffer& buffer, const std::string& option) {
    const HANDLE handle = HandleOf(fd);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        throw CliError(ExitStatus::NoInput, TrFormat("%s: the descriptor is not open", {option}));
    }
    return ReadHandle(handle, buffer, option);
}

std::size_t ReadFileInput(const std::string& path, SecretInputBuffer& buffer,
                          const std::string& option) {
    const WinHandle file(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            throw CliError(ExitStatus::NoInput, TrFormat("%s: file not found", {option}));
        }
        throw CliError(ExitStatus::NoInput, TrFormat("%s: the file cannot be opened: %s",
                                                     {option, WindowsErrorText(error)}));
    }
    // A device or a pipe given by name is no file to read a secret from.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        throw CliError(ExitStatus::NoInput, TrFormat("%s: the file cannot be opened: %s",
                                                     {option, Tr("must be a regular file")}));
    }
    return ReadHandle(file.Get(), buffer, option);
}
