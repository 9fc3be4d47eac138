// WriteAll on Windows: standard output and standard error are the process's
// standard handles; any other descriptor is the C library's, through the
// handle beneath it. A console gets the text as UTF-16, so that it shows the
// Ukrainian texts whatever its code page; a file or a pipe gets the bytes as
// they are (no LF turned into CR LF: a JSON line ends in LF as on Linux).
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "WindowsText.h"
#include "WriteAll.h"

namespace {

// Under the size a console takes in one call on every Windows.
constexpr std::size_t kConsoleChunk = 8192;

HANDLE HandleOf(int fd) {
    if (fd == 1) {
        return ::GetStdHandle(STD_OUTPUT_HANDLE);
    }
    if (fd == 2) {
        return ::GetStdHandle(STD_ERROR_HANDLE);
    }
    // Checked first: the C library may treat a negative one as a fault.
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        default:
            return EIO;
    }
}

int WriteConsole(HANDLE console, std::string_view text) {
    const std::wstring wide = WideFromUtf8(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        std::size_t chunk = std::min(kConsoleChunk, wide.size() - done);
        // A surrogate pair stays whole within one call.
        if (done + chunk < wide.size() && wide[done + chunk - 1] >= 0xD800 &&
            wide[done + chunk - 1] <= 0xDBFF) {
            --chunk;
        }
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(chunk), &written,
                             nullptr)) {
            return ErrnoOf(::GetLastError());
        }
        if (written == 0) {
            return EIO;
        }
        done += written;
    }
    return 0;
}

int WriteBytes(HANDLE handle, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, INT_MAX));
        DWORD written = 0;
        if (!::WriteFile(handle, text.data() + done, chunk, &written, nullptr)) {
            return ErrnoOf(::GetLastError());
        }
        if (written == 0) {
            return EIO;
        }
        done += written;
    }
    return 0;
}

}  // namespace

int WriteAll(int fd, std::string_view text) {
    const HANDLE handle = HandleOf(fd);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        return WriteConsole(handle, text);
    }
    return WriteBytes(handle, text);
}
