/*
 * Finds a file's last line by reading backwards in chunks, and counts its lines by reading
 * forwards, both through a caller's offset reader. Neither keeps a file position, and both treat a
 * file shorter than the given size as an I/O error.
 */
#include "FileLines.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

std::pair<std::string, int64_t> LastLine(const ReadAt& read, int64_t size) {
    constexpr int64_t kChunk = 4096;
    std::string text;
    int64_t start = size;
    while (start > 0) {
        const int64_t n = std::min(kChunk, start);
        // For a size of 5000 the first read covers 904 to 4999 and the second 0 to 903.
        start -= n;
        std::string chunk(static_cast<std::size_t>(n), '\0');
        if (read(chunk.data(), chunk.size(), start) != chunk.size()) {
            throw std::system_error(EIO, std::generic_category());
        }
        text.insert(0, chunk);
        // An LF before the text's last byte ends the line before the last.
        const std::size_t end =
            text.size() < 2 ? std::string::npos : text.find_last_of('\n', text.size() - 2);
        if (end != std::string::npos) {
            return {text.substr(end + 1), start + static_cast<int64_t>(end) + 1};
        }
    }
    // No earlier LF: the whole text is the one line, or empty for size 0.
    return {text, 0};
}

int64_t CountLines(const ReadAt& read, int64_t size) {
    int64_t lines = 0;
    std::array<char, 65536> buffer{};
    for (int64_t at = 0; at < size;) {
        const std::size_t n = read(buffer.data(), buffer.size(), at);
        // Without this a file that ends early would loop forever.
        if (n == 0) {
            throw std::system_error(EIO, std::generic_category());
        }
        lines += std::count(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), '\n');
        at += static_cast<int64_t>(n);
    }
    return lines;
}
