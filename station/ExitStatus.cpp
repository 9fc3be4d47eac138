/*
 * Reduces the outcomes of a whole invocation to one exit status by precedence, and holds the help
 * text that explains the statuses to users. The reduction yields only 0, 10 or 11; the other
 * statuses have to come from the caller.
 */
#include "ExitStatus.h"

#include <algorithm>

#include "Translation.h"

ExitStatus StatusOfOutcomes(std::span<const RecordOutcome> outcomes) {
    const auto any = [&outcomes](RecordOutcome outcome) {
        return std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end();
    };
    // Tested before Failed because the worse outcome must win wherever it stands: Failed followed
    // by PartlyInitialized gives 11, not 10.
    if (any(RecordOutcome::PartlyInitialized)) {
        return ExitStatus::PartlyInitialized;
    }
    // A token skipped was initialized earlier in the same invocation: it
    // holds what was asked for.
    if (any(RecordOutcome::Failed)) {
        return ExitStatus::Failed;
    }
    // Also the result for an empty list, since neither search finds anything.
    return ExitStatus::Initialized;
}

std::string ExitStatusHelp() {
    // The numbers are typed out here, not taken from the enum, so a changed status has to be
    // changed in both places. The list goes to Tr as one text, line breaks and indentation
    // included.
    return Tr(
        "Exit status:\n"
        "  0   every target initialized or skipped as initialized already (list: the\n"
        "      readers were listed)\n"
        "  10  a token failed with nothing written to it\n"
        "  11  at least one token partly initialized (wins over 10)\n"
        "  64  usage: a bad option, or no terminal and no --yes, or not confirmed\n"
        "  65  a bad PIN, unblock code or label, a key file that is not a regular\n"
        "      file of 16 bytes, a master that is not 16 bytes or 32 hex digits, or a\n"
        "      --seal-to recipient that is malformed or whose OpenPGP key is missing,\n"
        "      expired, revoked or cannot encrypt\n"
        "  66  a named file or descriptor missing or unreadable: no permission, a\n"
        "      folder, a read error, a descriptor not open for reading\n"
        "  69  no PC/SC service, no such reader, or no recognized token; for --seal-to\n"
        "      no age program or no OpenPGP engine\n"
        "  73  the audit file (derive-key: its output file) cannot be opened or created\n"
        "  74  writing a record (standard output or the audit file) failed (wins over\n"
        "      10 and 11); derive-key: writing the key failed\n"
        "  78  no card password\n"
        "  79  sealing an unblock code failed (no further token was started; wins over\n"
        "      10 and 11)\n");
}
