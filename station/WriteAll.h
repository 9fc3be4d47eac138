#pragma once
// One whole write of a record or a line to a file or a stream.

#include <string_view>

// Writes all of `text` to `fd`, retrying an interrupted write; 0, or the
// errno of what failed (EIO when a write took nothing). A closed pipe is
// EPIPE: SIGPIPE is ignored, so that a reader gone never ends a run.
int WriteAll(int fd, std::string_view text);
