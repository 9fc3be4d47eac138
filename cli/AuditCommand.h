#pragma once
// ktinit-cli audit: the commands that read the records afterwards; verify
// checks audit files' chains, and with --against their journal copies.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct AuditVerifyOptions {
    std::vector<std::string> files;
    // "journal:" (the local journal) or "journal:DIR".
    std::optional<std::string> against;
};

// Adds `audit` with its `verify` subcommand under `app`; returns the audit
// command, for further subcommands, and sets `verify` to its verify command.
// `inGroups` is called on each command as it is made, before its options.
CLI::App* AddAuditCommand(CLI::App& app, AuditVerifyOptions& options, CLI::App*& verify,
                          const std::function<void(CLI::App&)>& inGroups);

// One line per file on standard output: intact with its count of records,
// or the first line where it is not and what is wrong. 0 when every file is
// intact, 80 when one is broken (wins), 81 when one only has a torn last
// line. Raises CliError for a file or journal that cannot be read (66) or a
// bad --against (64).
int RunAuditVerify(const AuditVerifyOptions& options);
