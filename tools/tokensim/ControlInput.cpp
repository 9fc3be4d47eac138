/*
 * Turns a file descriptor's bytes into command lines, one read per call, keeping an unfinished
 * tail in pending_ for the next call.
 */
#include "ControlInput.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace tokensim {

ControlInput::ReadResult ControlInput::Read(std::vector<std::string>& lines) {
    std::array<char, 512> chunk{};
    ssize_t got = 0;
    do {
        got = ::read(fd_, chunk.data(), chunk.size());
    } while (got < 0 && errno == EINTR);
    // A read error other than EINTR ends the stream just as a return of 0 does.
    if (got <= 0) {
        if (!pending_.empty()) {
            lines.push_back(std::move(pending_));
            pending_.clear();
        }
        return ReadResult::kEnded;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char c = chunk[static_cast<std::size_t>(i)];
        if (c == '\n') {
            lines.push_back(std::move(pending_));
            // A moved-from string has an unspecified value, so it is emptied explicitly.
            pending_.clear();
        } else if (pending_.size() < kMaxLine) {
            pending_.push_back(c);
        }
    }
    return ReadResult::kOpen;
}

}  // namespace tokensim
