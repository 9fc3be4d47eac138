#include "AuditCommand.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "ChainCheck.h"
#include "ExitStatus.h"
#include "JournalCopies.h"
#include "ShownText.h"
#include "Translation.h"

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
    audit->require_subcommand(1);
    verify = audit->add_subcommand(
        "verify", Tr("Check that audit files are whole: every line a record, the chain of "
                     "seq and prev unbroken"));
    inGroups(*verify);
    verify->add_option("FILE", options.files, Tr("an audit file (init --audit)"))->required();
    verify
        ->add_option_function<std::string>(
            "--against", [&options](const std::string& value) { options.against = value; },
            Tr("also compare each record with its copy in the journal: journal: (this "
               "machine's) or journal:DIR (journal files in DIR)"))
        ->type_name("journal:[DIR]");
    return audit;
}

int RunAuditVerify(const AuditVerifyOptions& options) {
    std::optional<JournalCopies> copies;
    if (options.against) {
        copies = ReadJournalCopies(JournalDirectory(*options.against));
    }
    ExitStatus status = ExitStatus::Initialized;
    for (const std::string& path : options.files) {
        std::ifstream file = OpenRecords(path);
        const ChainCheck check = CheckChain(file);
        const std::string shown = ShownText(path);
        if (check.verdict == ChainCheck::Verdict::Broken) {
            std::cout << TrFormat("%s: line %s: %s",
                                  {shown, std::to_string(check.line), check.what})
                      << std::endl;
            status = ExitStatus::ChainBroken;
            continue;
        }
        if (copies) {
            std::ifstream again = OpenRecords(path);
            if (const std::optional<JournalMismatch> mismatch =
                    CompareWithJournal(again, *copies)) {
                std::cout << TrFormat("%s: line %s: %s",
                                      {shown, std::to_string(mismatch->line), mismatch->what})
                          << std::endl;
                status = ExitStatus::ChainBroken;
                continue;
            }
        }
        if (check.verdict == ChainCheck::Verdict::TornLast) {
            std::cout << TrFormat("%s: line %s: %s; the %s records before it are intact",
                                  {shown, std::to_string(check.line), check.what,
                                   std::to_string(check.records)})
                      << std::endl;
            if (status == ExitStatus::Initialized) {
                status = ExitStatus::LastLineTorn;
            }
            continue;
        }
        std::cout << TrFormat("%s: intact, %s records", {shown, std::to_string(check.records)})
                  << std::endl;
    }
    return static_cast<int>(status);
}
