#pragma once
// The last line of a file and its number of lines, read by offset: the audit
// file makes each record from the line before it, on Linux and Windows alike.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// Reads up to `size` bytes at `offset` into `buffer` and returns how many;
// throws std::system_error when the read fails.
using ReadAt = std::function<std::size_t(char* buffer, std::size_t size, int64_t offset)>;

// The file's text from the start of its last line to `size`, and where that
// line starts: the last line and its LF, or a torn line without one.
// Throws std::system_error (EIO when the file ends before `size`).
std::pair<std::string, int64_t> LastLine(const ReadAt& read, int64_t size);

// The LFs in the file's first `size` bytes.
int64_t CountLines(const ReadAt& read, int64_t size);
