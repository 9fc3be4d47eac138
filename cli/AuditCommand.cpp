/*
 * Defines the audit command and runs its verify part. AddAuditCommand() binds the options to an
 * AuditVerifyOptions, which RunAuditVerify() reads after the parse. Each file then goes through
 * VerifyFile(), which checks the chain first and the journal copies second, and gives back one
 * report line with a status. RunAuditVerify() prints each line as soon as its file is done and
 * folds the statuses into one exit code.
 */
#include "AuditCommand.h"

#include <CLI/CLI.hpp>

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <optional>
#include <utility>

#include "ChainCheck.h"
#include "ExitStatus.h"
#include "JournalCopies.h"
#include "RecordSink.h"
#include "ShownText.h"
#include "Translation.h"
#include "WriteAll.h"

namespace {

constexpr char kJournalPrefix[] = "journal:";

std::ifstream OpenRecords(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw CliError(ExitStatus::NoInput, TrFormat("the audit file %s cannot be read: %s",
                                                     {ShownText(path), std::strerror(errno)}));
    }
    return file;
}

// The journal's folder of --against: empty for the local journal.
std::string JournalDirectory(const std::string& against) {
    // Searching backwards from position 0 can match only at the start. "journal:/srv/log" gives
    // "/srv/log", while a bare "/srv/log" is refused as a usage error.
    if (against.rfind(kJournalPrefix, 0) != 0) {
        throw CliError(ExitStatus::Usage, TrFormat("--against %s: journal: or journal:DIR expected",
                                                   {ShownText(against)}));
    }
    return against.substr(std::strlen(kJournalPrefix));
}

}  // namespace

CLI::App* AddAuditCommand(CLI::App& app, AuditVerifyOptions& options, CLI::App*& verify,
                          const std::function<void(CLI::App&)>& inGroups) {
    CLI::App* audit =
        app.add_subcommand("audit", Tr("Read the records afterwards; touches no reader"));
    inGroups(*audit);
    // `audit` alone is a parse error: exactly one subcommand must follow.
    audit->require_subcommand(1);
    verify = audit->add_subcommand(
        "verify", Tr("Check that audit files are whole: every line a record, the chain of "
                     "seq and prev unbroken"));
    inGroups(*verify);
    verify->add_option("FILE", options.files, Tr("an audit file (init --audit)"))->required();
    // Set through a callback so that `against` stays without a value unless the option is given;
    // RunAuditVerify() reads journals only when it has one.
    verify
        ->add_option_function<std::string>(
            "--against", [&options](const std::string& value) { options.against = value; },
            Tr("also compare each record with its copy in the journal: journal: (this "
               "machine's) or journal:DIR (journal files in DIR)"))
        ->type_name("journal:[DIR]");
    return audit;
}

namespace {

// The report's line for one file, and the file's own status.
std::pair<std::string, ExitStatus> VerifyFile(const std::string& path,
                                              const std::optional<JournalCopies>& copies) {
    std::ifstream file = OpenRecords(path);
    const ChainCheck check = CheckChain(file);
    const std::string shown = ShownText(path);
    // A broken chain ends the check here, before any comparison with the journal.
    if (check.verdict == ChainCheck::Verdict::Broken) {
        return {TrFormat("%s: line %s: %s", {shown, std::to_string(check.line), check.what}),
                ExitStatus::ChainBroken};
    }
    if (copies) {
        // CheckChain() has read from the first stream, so the comparison opens the file anew to
        // start at its first line.
        std::ifstream again = OpenRecords(path);
        if (const std::optional<JournalMismatch> mismatch = CompareWithJournal(again, *copies)) {
            return {TrFormat("%s: line %s: %s",
                             {shown, std::to_string(mismatch->line), mismatch->what}),
                    ExitStatus::ChainBroken};
        }
    }
    // Tested after the journal, so a mismatch there is reported in place of a torn last line.
    if (check.verdict == ChainCheck::Verdict::TornLast) {
        return {TrFormat(
                    "%s: line %s: %s; the %s records before it are intact",
                    {shown, std::to_string(check.line), check.what, std::to_string(check.records)}),
                ExitStatus::LastLineTorn};
    }
    // Initialized serves as the plain success status, 0, although nothing is initialized here.
    return {TrFormat("%s: intact, %s records", {shown, std::to_string(check.records)}),
            ExitStatus::Initialized};
}

}  // namespace

int RunAuditVerify(const AuditVerifyOptions& options) {
    std::optional<JournalCopies> copies;
    if (options.against) {
        // Read once for all files and before the first report line, so a bad --against stops the
        // run with nothing printed.
        copies = ReadJournalCopies(JournalDirectory(*options.against));
    }
    ExitStatus status = ExitStatus::Initialized;
    for (const std::string& path : options.files) {
        const auto [line, fileStatus] = VerifyFile(path, copies);
        // The report names the line where a chain breaks: a report that
        // cannot be written is said, not lost behind the status alone.
        if (const int error = WriteAll(STDOUT_FILENO, line + "\n"); error != 0) {
            WriteAll(STDERR_FILENO, "ktinit-cli: " + StandardOutputFailedText(error) + "\n");
            // The files not yet reached stay unchecked, and this status replaces what the earlier
            // ones gave.
            return static_cast<int>(ExitStatus::RecordFailed);
        }
        // A broken chain wins over a torn last line.
        if (fileStatus == ExitStatus::ChainBroken ||
            (fileStatus == ExitStatus::LastLineTorn && status == ExitStatus::Initialized)) {
            // A torn line replaces only success, so the order of the files does not matter: torn
            // then broken ends as broken, and so does broken then torn.
            status = fileStatus;
        }
    }
    return static_cast<int>(status);
}
