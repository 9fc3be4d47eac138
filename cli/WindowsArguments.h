#pragma once
// The command line as Windows keeps it, in UTF-16, split as the C runtime
// splits it and turned into UTF-8: the C runtime's own argv holds the ANSI
// code page's form, which loses the non-ASCII characters of paths and labels.
// Windows only.

#include <string>
#include <vector>

// Empty when the system could not split the command line.
std::vector<std::string> Utf8Arguments();
