/*
 * Loops on write, which may take only part of the text; done counts the bytes accepted, so the
 * next call resumes right after them.
 */
#include "WriteAll.h"

#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
