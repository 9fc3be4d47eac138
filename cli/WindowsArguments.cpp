/*
 * Splits the process's wide command line through the Windows shell API and converts each argument
 * to UTF-8.
 */
#include "WindowsArguments.h"

#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>

#include "WindowsText.h"

namespace {

// The pointers and their strings share one allocation, so a single LocalFree releases them all.
struct LocalFreer {
    void operator()(LPWSTR* arguments) const { ::LocalFree(arguments); }
};

}  // namespace

std::vector<std::string> Utf8Arguments() {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreer> arguments(
        ::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> utf8;
    if (!arguments) {
        return utf8;
    }
    for (int i = 0; i < count; ++i) {
        utf8.push_back(Utf8FromWide(arguments.get()[i]));
    }
    return utf8;
}
