#pragma once
// The command line: subcommands, options and --help, parsed with CLI11.

#include <optional>
#include <string>

#include "AuditCommand.h"
#include "DeriveKeyCommand.h"
#include "InitCommand.h"
#include "InventoryCommand.h"
#include "ListCommand.h"

struct CommandLine {
    enum class Command { List, Init, DeriveKey, AuditVerify, Inventory } command = Command::List;
    ListOptions list;
    InitOptions init;
    DeriveKeyOptions deriveKey;
    AuditVerifyOptions auditVerify;
    InventoryOptions inventory;
};

// The parsed command line, or the exit status when the program ends here:
// 0 after --help or --version, 64 after any parse error (its text on
// standard error).
struct ParsedCommandLine {
    std::optional<CommandLine> commandLine;
    int status = 0;
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);
