// audit_acl_probe FILE: the file's owner, whether its DACL is protected, and
// its ACEs, one a line:
//   owner S-1-5-21-…
//   protected yes|no
//   S-1-5-21-… 0x001F01FF allow
// Status 0, or 1 with the Windows error on standard error.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>

#include "AclEntries.h"

int main() {
    int argc = 0;
    const std::unique_ptr<wchar_t*, decltype(&LocalFree)> argv(
        CommandLineToArgvW(GetCommandLineW(), &argc), &LocalFree);
    if (!argv || argc != 2) {
        std::fputs("usage: audit_acl_probe FILE\n", stderr);
        return 2;
    }
    DWORD error = 0;
    const std::optional<FileSecurity> security = ReadFileSecurity(argv.get()[1], error);
    if (!security) {
        std::fprintf(stderr, "audit_acl_probe: GetNamedSecurityInfoW failed: %lu\n",
                     static_cast<unsigned long>(error));
        return 1;
    }
    std::printf("owner %s\n", security->owner.c_str());
    std::printf("protected %s\n", security->isProtected ? "yes" : "no");
    for (const AclEntry& entry : security->entries) {
        std::printf("%s\n", EntryLine(entry).c_str());
    }
    return 0;
}
