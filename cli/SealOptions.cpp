/*
 * Carries sealing from the command line to the sealed code. The options are parsed first,
 * CheckSealOptions then refuses combinations that make no sense, MakeSealer builds the sealer, and
 * SealOrFail uses it for each code. Both of the last two turn a SealError into a CliError through
 * ErrorOf, so that each sealing problem ends in an exit status.
 */
#include "SealOptions.h"

#include <CLI/CLI.hpp>

#include "ExitStatus.h"
#include "SealError.h"
#include "Translation.h"

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a SealProblem is added. Until it has a case of its own, such a problem is reported as a failed
// sealing.
CliError ErrorOf(const SealError& error) {
    const std::string& subject = error.Subject();
    switch (error.Problem()) {
        case SealProblem::BadRecipient:
            return CliError(ExitStatus::BadInput,
                            TrFormat("--seal-to: cannot seal to %s: %s", {subject, error.what()}));
        case SealProblem::MissingFile:
            return CliError(ExitStatus::NoInput,
                            TrFormat("The file %s cannot be read: %s", {subject, error.what()}));
        case SealProblem::Unavailable:
            return CliError(ExitStatus::Unavailable,
                            TrFormat("%s is not available (%s): it is needed to seal codes",
                                     {subject, error.what()}));
        case SealProblem::NotBuiltIn:
            return CliError(ExitStatus::Unavailable,
                            Tr("Sealing unblock codes is not available on Windows yet"));
        case SealProblem::SealFailed:
            break;
    }
    return CliError(ExitStatus::SealFailed,
                    TrFormat("Sealing an unblock code failed (%s): %s", {subject, error.what()}));
}

}  // namespace

void AddSealOptions(CLI::App& init, InitOptions& options) {
    // Each --seal-to takes exactly one value, so a second keeper needs the option again and a word
    // after the first value is not taken for another recipient.
    init.add_option("--seal-to", options.sealTo,
                    Tr("seal each unblock code to this keeper (repeatable): age:RECIPIENT, "
                       "age-file:PATH or openpgp:FINGERPRINT; records then hold it sealed, never "
                       "in plain"))
        ->type_name("RECIPIENT")
        ->allow_extra_args(false);
    // Given, also empty, it is known: an empty path is refused, not ignored.
    init.add_option_function<std::string>(
            "--seal-keyring", [&options](const std::string& path) { options.sealKeyring = path; },
            Tr("with --seal-to: the OpenPGP keys from this file instead of the user's keyring"))
        ->type_name("FILE");
}

void CheckSealOptions(const InitOptions& options, const SecretSource& codeSource) {
    if (options.sealTo.empty()) {
        // Tests whether the option was given, not its text: an empty path counts as given.
        if (options.sealKeyring) {
            throw CliError(ExitStatus::Usage, Tr("--seal-keyring is for --seal-to"));
        }
        return;
    }
    // Without a source there is no code to seal, and going on would leave the operator believing
    // that one was.
    if (codeSource.kind == SecretSource::Kind::None) {
        throw CliError(ExitStatus::Usage,
                       Tr("--seal-to seals unblock codes: give --unblock-code random, prompt, "
                          "fd:N or file:PATH (administrative-key mode writes none)"));
    }
}

// nullptr stands for "do not seal". SealOrFail takes a reference, so the caller has to test the
// pointer before using it.
std::unique_ptr<Sealer> MakeSealer(const InitOptions& options) {
    if (options.sealTo.empty()) {
        return nullptr;
    }
    try {
        return std::make_unique<Sealer>(options.sealTo, options.sealKeyring);
    } catch (const SealError& error) {
        throw ErrorOf(error);
    }
}

// The plain code stays with the caller, who remains responsible for wiping it.
SealedCode SealOrFail(const Sealer& sealer, const std::string& code) {
    try {
        return sealer.Seal(code);
    } catch (const SealError& error) {
        throw ErrorOf(error);
    }
}
