/*
 * Writes each APDU as a line of hex straight to the descriptor, without a buffer of its own;
 * failures are thrown.
 */
#include "Transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Hex.h"

namespace tokensim {

// The mode applies only when the file is created; an existing file keeps its own. O_NOFOLLOW makes
// the open fail when the path's last component is a symbolic link.
Transcript::Transcript(const std::string& path)
    : path_(path),
      fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (!fd_.Valid()) {
        throw std::runtime_error("cannot open the transcript " + path + ": " +
                                 std::strerror(errno));
    }
}

void Transcript::Command(std::span<const std::uint8_t> apdu) {
    Append("> " + Hex(apdu) + "\n");
}

void Transcript::Answer(std::span<const std::uint8_t> apdu) {
    Append("< " + Hex(apdu) + "\n");
}

// A short write is continued where it stopped, and an interrupted one is repeated.
void Transcript::Append(std::string line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd_.Get(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("cannot write the transcript " + path_ + ": " +
                                     std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace tokensim
