#pragma once
// Whether the program can reach a display before the toolkit tries: Qt aborts
// the process (a core dump) when none of the platforms it tries can connect,
// while an operator who started the program without a display needs one plain
// line.

#include <optional>
#include <string>

// The line to print when none of the X11 and Wayland displays the toolkit is
// about to try can be reached (the X11 one's where X11 is among them);
// nothing when one can, or when another platform (offscreen, a framebuffer)
// is among them: those report for themselves.
std::optional<std::string> MissingDisplay(int argc, const char* const* argv);
