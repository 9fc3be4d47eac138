#pragma once
// One program run as a filter: given bytes on its standard input through a
// pipe, its standard output and error read whole. No shell: the arguments go
// to the program as they are, looked up in PATH. The input never appears in
// the program's arguments or environment.

#include <string>
#include <string_view>
#include <vector>

struct FilterResult {
    // The wait status's exit code; -1 when the program was killed.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Raises SealError (Unavailable) when argv[0] cannot be found or started,
// (SealFailed) when the pipes fail. The child is always reaped.
FilterResult RunFilter(const std::vector<std::string>& argv, std::string_view input);
