/*
 * Sends the text through WriteFile in a loop, moving on by the count each call reports and turning
 * Windows failures into the errno values callers compare with.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "WriteAll.h"

// Standard output and error (1 and 2) by their Windows handles, in binary:
// a record's LF stays an LF.
int WriteAll(int fd, std::string_view text) {
    if (fd != 1 && fd != 2) {
        return EBADF;
    }
    const HANDLE handle = GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        // The count must fit a DWORD, so a longer text goes out in pieces of at most 1 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr)) {
            // Both codes mean the pipe's reader is gone.
            return GetLastError() == ERROR_NO_DATA || GetLastError() == ERROR_BROKEN_PIPE ? EPIPE
                                                                                          : EIO;
        }
        if (written == 0) {
            return EIO;
        }
        done += written;
    }
    return 0;
}
