#pragma once
// Who runs the program and on which machine, as the audit and the run stamp
// name them.

#include <string>

// The effective user's name; on Linux its number when no name is known.
std::string CurrentUserName();
// The machine's host name (on Windows its DNS host name); empty when unknown.
std::string HostName();
