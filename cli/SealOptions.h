#pragma once
// init's --seal-to and --seal-keyring: the options, their checks, and the
// sealer they name, made (every keeper checked) before any card is touched.

#include <memory>
#include <string>

#include "InitCommand.h"
#include "SealedCode.h"
#include "Sealer.h"
#include "SecretSource.h"

namespace CLI {
class App;
}

void AddSealOptions(CLI::App& init, InitOptions& options);

// Raises CliError (usage) for --seal-to without an unblock code to seal
// (none, or administrative-key mode, which writes none) and for
// --seal-keyring without --seal-to.
void CheckSealOptions(const InitOptions& options, const SecretSource& codeSource);

// The sealer of --seal-to, or nullptr without it. Raises CliError: 65 for a
// malformed recipient or an unusable OpenPGP key, 66 for a recipients file or
// keyring that cannot be read, 69 without age or an OpenPGP engine.
std::unique_ptr<Sealer> MakeSealer(const InitOptions& options);

// `code` sealed. Raises CliError (79) when it cannot be.
SealedCode SealOrFail(const Sealer& sealer, const std::string& code);
