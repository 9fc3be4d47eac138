/*
 * Checks the option values one after another in a fixed order. The first empty one throws, so a
 * single option is named even if several are empty.
 */
#include "OptionValues.h"

#include <algorithm>

#include "ExitStatus.h"
#include "Translation.h"

namespace {

[[noreturn]] void Refuse(const char* option) {
    throw CliError(ExitStatus::Usage, TrFormat("The option %s cannot be empty", {option}));
}

}  // namespace

void RefuseEmptyValues(const InitOptions& options) {
    // One empty name among several is enough to refuse; an empty list passes, as no reader was
    // named.
    if (std::any_of(options.readers.begin(), options.readers.end(),
                    [](const std::string& reader) { return reader.empty(); })) {
        Refuse("-r (--reader)");
    }
    // This value and the next two are not optional: they must hold some non-empty default when the
    // option is left out, or every such run would be refused.
    if (options.pin.empty()) {
        Refuse("--pin");
    }
    if (options.unblockCode.empty()) {
        Refuse("--unblock-code");
    }
    if (options.cardPassword.empty()) {
        Refuse("--card-password");
    }
    // Absent passes, present but empty does not.
    if (options.adminKeyFile && options.adminKeyFile->empty()) {
        Refuse("--admin-key-file");
    }
    if (std::any_of(options.sealTo.begin(), options.sealTo.end(),
                    [](const std::string& recipient) { return recipient.empty(); })) {
        Refuse("--seal-to");
    }
    if (options.sealKeyring && options.sealKeyring->empty()) {
        Refuse("--seal-keyring");
    }
    if (options.adminMaster && options.adminMaster->empty()) {
        Refuse("--admin-master");
    }
    if (options.auditFile && options.auditFile->empty()) {
        Refuse("--audit");
    }
    if (options.allowSerials && options.allowSerials->empty()) {
        Refuse("--allow-serials");
    }
    if (options.denySerials && options.denySerials->empty()) {
        Refuse("--deny-serials");
    }
}
