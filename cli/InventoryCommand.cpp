/*
 * Registers `audit inventory` with the parser and runs it. AddInventoryCommand ties the arguments
 * to an InventoryOptions that the parser fills later, so that object must still be alive when the
 * command line is parsed. RunInventory reads every source into one vector, has the lines built
 * from it and writes them to standard output one by one, with warnings on standard error. Nothing
 * is written to standard output until all sources have been read, so an exception from one of them
 * leaves no partial inventory behind.
 */
#include "InventoryCommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "ExitStatus.h"
#include "Inventory.h"
#include "InventorySources.h"
#include "RecordSink.h"
#include "Translation.h"
#include "WriteAll.h"

namespace {

// A validator in the parser's sense: an empty string means the value is accepted, any other text
// is the error shown. The parsed time is dropped here, and RunInventory parses the same text again
// for its value.
std::string CheckTimeBound(const std::string& text) {
    if (!ParseTimeBound(text)) {
        return Tr("must be YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (UTC)");
    }
    return {};
}

// The result of the write is ignored: a warning that cannot be shown does not change the exit
// status.
void Warn(const std::string& text) {
    WriteAll(STDERR_FILENO, "ktinit-cli: " + text + "\n");
}

}  // namespace

CLI::App* AddInventoryCommand(CLI::App& app, CLI::App& audit, InventoryOptions& options) {
    // Subcommands take their parent's footer when made: `inventory` takes
    // the line from `audit`.
    const std::string status =
        Tr("  82  audit inventory: a serial number initialized more than once or at\n"
           "      more than one station\n");
    // Appended to what the footer already holds. Setting either footer anew after this call would
    // lose the line.
    app.footer(app.get_footer() + status);
    audit.footer(audit.get_footer() + status);
    CLI::App* inventory = audit.add_subcommand(
        "inventory", Tr("One line per serial number over the records of audit files and journals: "
                        "its latest outcome, station, time and user, how many times it was "
                        "initialized, and a flag for one initialized more than once or at more "
                        "than one station"));
    inventory
        ->add_option("source", options.sources,
                     Tr("an audit file, journal: (this machine's journal) or journal:DIR (the "
                        "journal files in DIR, such as systemd-journal-remote writes)"))
        ->type_name("SOURCE")
        ->required();
    inventory->add_flag("--json", options.json, Tr("one JSON object per line"));
    inventory->add_option("--since", options.since, Tr("only records at or after this UTC time"))
        ->type_name("TIME")
        ->check(CheckTimeBound, "time", "since");
    inventory->add_option("--until", options.until, Tr("only records before this UTC time"))
        ->type_name("TIME")
        ->check(CheckTimeBound, "time", "until");
    return inventory;
}

int RunInventory(const InventoryOptions& options) {
    // What a script's unset variable gives: refused before any source is read.
    for (const std::string& source : options.sources) {
        if (source.empty()) {
            throw CliError(ExitStatus::Usage,
                           TrFormat("The option %s cannot be empty", {"SOURCE"}));
        }
    }
    std::vector<InventoryRecord> records;
    for (const std::string& source : options.sources) {
        SourceRecords read = ReadInventorySource(source);
        for (const std::string& where : read.skipped) {
            Warn(TrFormat("%s: not a token record, left out", {where}));
        }
        // Records of all sources end up in one vector, so that a serial number found in two files
        // is judged over both. They can be moved because `read` ends with this pass of the loop.
        records.insert(records.end(), std::make_move_iterator(read.records.begin()),
                       std::make_move_iterator(read.records.end()));
    }
    TimeBounds bounds;
    if (options.since) {
        bounds.since = ParseTimeBound(*options.since);
    }
    if (options.until) {
        bounds.until = ParseTimeBound(*options.until);
    }
    bool flagged = false;
    for (const InventoryLine& line : BuildInventory(std::move(records), bounds)) {
        // Stays true once a line has set it: the flagged status is given only after the last line,
        // so a flag does not cut the listing short.
        flagged = flagged || line.flagged;
        const std::string text = options.json ? InventoryJsonLine(line) : InventoryHumanLine(line);
        // The first failed write ends the listing, and its status takes precedence over a flag
        // already seen.
        if (const int error = WriteAll(STDOUT_FILENO, text); error != 0) {
            Warn(StandardOutputFailedText(error));
            return static_cast<int>(ExitStatus::RecordFailed);
        }
    }
    return static_cast<int>(flagged ? ExitStatus::InventoryFlagged : ExitStatus::Initialized);
}
