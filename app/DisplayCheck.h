#pragma once
// Whether the program can reach its display before the toolkit tries: Qt's
// X11 platform aborts the process (a core dump) when it cannot connect, while
// an operator who started the program without a display needs one plain line.

#include <optional>
#include <string>

// The line to print when the X display the toolkit is about to use cannot be
// reached; nothing when it can, or when another platform (offscreen, Wayland,
// a list of fallbacks) will be used: those report for themselves.
std::optional<std::string> MissingDisplay(int argc, const char* const* argv);
