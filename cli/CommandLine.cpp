/*
 * Declares the program's commands and options with CLI11 and turns argv into either a filled
 * CommandLine or an exit status. Most options write straight into one CommandLine object while
 * app.parse() runs, and the Check functions refuse bad values during that same parse. Options
 * whose absence must stay visible go to local strings first and are copied after the parse if they
 * were given. Headings, help flag and defaults are set on the program before the commands are
 * added, because CLI11 hands them down when a command is created.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>

#include "ExitStatus.h"
#include "ParseErrorText.h"
#include "PinTries.h"
#include "RecordMarks.h"
#include "SealOptions.h"
#include "Translation.h"

namespace {

constexpr const char* kDescription = TrMark(
    "Re-initializes KT-521 and KT-522 key carriers through PC/SC readers, one or several at "
    "once. Secrets are named by their source, never given as values. An empty path, source or "
    "reader name is refused.");

// The try count as the window's -t takes it: decimal, or hexadecimal after
// "$", "x" or "0x".
std::string CheckPinTries(const std::string& text) {
    // CLI11 takes a validator's returned text as the error message, and an empty string as
    // acceptance; the other Check functions follow the same rule.
    if (!ParsePinTries(text)) {
        return Tr("must be 2 to 14 (decimal, or hexadecimal after $, x or 0x)");
    }
    return {};
}

// A count of tokens: a whole decimal number, 1 or more.
std::string CheckCount(const std::string& text) {
    int count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // from_chars stops at the first character that is no digit, so comparing `end` refuses "12x".
    // "0" and "-3" parse whole but fail the lower bound, and a number too large for int comes back
    // as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < 1) {
        return Tr("must be a whole number, 1 or more");
    }
    return {};
}

// A token's serial number as list and the records give it.
std::string CheckSerial(const std::string& text) {
    if (!IsSerialText(text)) {
        return Tr("must be 16 hexadecimal digits");
    }
    return {};
}

CLI::Option* AddDeriveKey(CLI::App& command, DeriveKeyOptions& o, std::string& output);

std::string CheckModel(const std::string& text) {
    // The comparison is exact: "kt-521" in lower case is refused.
    if (text != "KT-521" && text != "KT-522") {
        return Tr("must be KT-521 or KT-522");
    }
    return {};
}

// A command under the program's heading for commands, its options (its help
// option, made with it, among them) under the heading for options.
void InCommandGroups(CLI::App& command) {
    command.group(Tr("Subcommands"));
    // These defaults reach only options added later; the help option exists already, which is why
    // it gets its heading separately.
    command.option_defaults()->group(Tr("Options"));
    command.get_help_ptr()->group(Tr("Options"));
}

// Returns the --output option, parsed into `output`.
CLI::Option* AddDeriveKey(CLI::App& command, DeriveKeyOptions& o, std::string& output) {
    command
        .add_option("--admin-master", o.adminMaster,
                    Tr("the master's source: fd:N or file:PATH holding 16 bytes or 32 hex digits"))
        ->type_name("SOURCE")
        ->required();
    command.add_option("--serial", o.serial, Tr("the token's serial number: 16 hex digits"))
        ->type_name("HEX16")
        ->check(CheckSerial, "16 hex digits", "serial")
        ->required();
    command.add_option("--model", o.model, Tr("the token's model"))
        ->type_name("KT-521|KT-522")
        ->check(CheckModel, "KT-521 or KT-522", "model")
        ->required();
    command.add_flag("--check", o.check, Tr("only the key's check value (6 hex digits)"));
    // Handed back so that the caller can ask after the parse whether the option was given;
    // `output` alone cannot tell that from an empty value.
    return command
        .add_option("--output", output,
                    Tr("file:PATH: write to this new file (mode 0600) instead of standard output"))
        ->type_name("file:PATH");
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine commandLine;
    // The option is parsed as text because it accepts hexadecimal forms. Starting from the default
    // count lets the help show it, and an omitted option converts back to the same number.
    std::string pinTries = std::to_string(commandLine.init.pinTries);

    CLI::App app(Tr(kDescription), "ktinit-cli");
    // Before any option and command: they take their group heading, and the
    // commands their help option, from the program's.
    app.option_defaults()->group(Tr("Options"));
    app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
    app.set_version_flag("--version", KTINIT_VERSION,
                         Tr("Display program version information and exit"));
    TranslateParser(app);
    // Exactly one command must be given; none at all is a parse error.
    app.require_subcommand(1);
    app.footer(ExitStatusHelp());

    CLI::App* list = app.add_subcommand("list", Tr("One line per reader: what it holds, its ATR "
                                                   "and a token's serial number; writes nothing"));
    InCommandGroups(*list);
    list->add_flag("--json", commandLine.list.json, Tr("one JSON object per line"));

    CLI::App* init = app.add_subcommand(
        "init", Tr("Initialize the tokens in the named readers; destroys every key and all data"));
    InCommandGroups(*init);
    InitOptions& o = commandLine.init;
    CLI::Option* reader =
        init->add_option("-r,--reader", o.readers, Tr("a reader holding a token (repeatable)"))
            ->type_name("NAME")
            // One name per -r: a name never swallows the word after it.
            ->allow_extra_args(false);
    CLI::Option* all =
        init->add_flag("--all", o.all, Tr("every reader holding a recognized token"));
    // Giving both is a parse error. Giving neither passes the parser, since a station started with
    // --wait may leave out -r and then serves every reader.
    reader->excludes(all);
    // capture_default_str() takes the value `o.pin` has at this moment for the help text, so
    // defaults must be in place before the options are added.
    init->add_option("--pin", o.pin, Tr("the new PIN's source: prompt, fd:N or file:PATH"))
        ->type_name("SOURCE")
        ->capture_default_str();
    init->add_option("--unblock-code", o.unblockCode,
                     Tr("none, random (one drawn per token and printed, or sealed with --seal-to), "
                        "prompt, fd:N or file:PATH"))
        ->type_name("SOURCE")
        ->capture_default_str();
    init->add_option("--card-password", o.cardPassword,
                     Tr("the administrative card password's source: env:VAR or file:PATH"))
        ->type_name("SOURCE")
        ->capture_default_str();
    init->add_option("-t,--pin-tries", pinTries, Tr("PIN tries written to the token, 2 to 14"))
        ->type_name("N")
        ->check(CheckPinTries, "2 to 14", "pin-tries")
        ->capture_default_str();
    // Parsed into strings; an option given (also empty) is known by its count.
    std::string adminKeyFile;
    CLI::Option* adminKey =
        init->add_option("--admin-key-file", adminKeyFile,
                         Tr("administrative-key mode: 16 raw bytes become the administrative key"))
            ->type_name("FILE");
    // The option keeps a reference to this string and writes to it during app.parse(), so it has
    // to live in the function's own scope, as the other option strings here do.
    std::string adminMaster;
    CLI::Option* master = init->add_option(
        "--admin-master", adminMaster,
        Tr("administrative-key mode, each token's key derived from this master and its serial "
           "number: fd:N or file:PATH holding 16 bytes or 32 hex digits"));
    master->type_name("SOURCE");
    AddSealOptions(*init, o);
    init->add_option("--label", o.label, Tr("the token's label"))->capture_default_str();
    init->add_flag("-y,--yes", o.yes, Tr("answer the confirmation: initialize without asking"));
    init->add_flag("--json", o.json, Tr("one JSON object per token"));
    std::string auditFile;
    CLI::Option* audit =
        init->add_option("--audit", auditFile,
                         Tr("also append each token's record, without codes, to this JSON-lines "
                            "file (created with mode 0600)"))
            ->type_name("FILE");
    AddRecordMarks(*init, o);
    CLI::Option* wait = init->add_flag(
        "--wait", o.wait,
        Tr("station: stay, and initialize each recognized token as it arrives in the readers "
           "named, or without -r in every reader (--all implied), until SIGINT or SIGTERM "
           "(SIGHUP re-reads the serial lists)"));
    // needs() makes --count without --wait a parse error, so a count never reaches the later code
    // without the station mode; the two options after it are tied to --wait in the same way.
    init->add_option("--count", o.count, Tr("with --wait: end once N tokens were initialized"))
        ->type_name("N")
        ->check(CheckCount, "1 or more", "count")
        ->needs(wait);
    init->add_flag("--include-present", o.includePresent,
                   Tr("with --wait: initialize the tokens already in a reader at start too"))
        ->needs(wait);
    // Without this flag a token that comes back to the station is skipped, which keeps a second
    // insertion from erasing it again.
    init->add_flag(
            "--again", o.again,
            Tr("with --wait: initialize a token again when its serial number was initialized "
               "earlier by this station (else it is skipped)"))
        ->needs(wait);
    std::string allowSerials;
    CLI::Option* allow =
        init->add_option("--allow-serials", allowSerials,
                         Tr("initialize only tokens whose serial number this file lists (one "
                            "per line, 16 hex digits, # comments); others are refused"))
            ->type_name("FILE");
    std::string denySerials;
    CLI::Option* deny = init->add_option(
        "--deny-serials", denySerials,
        Tr("refuse tokens whose serial number this file lists; a station (--wait) reads "
           "both files again on SIGHUP"));
    deny->type_name("FILE");

    CLI::App* deriveKey = app.add_subcommand(
        "derive-key", Tr("Print the administrative key a token got under a master "
                         "(init --admin-master); touches no reader"));
    InCommandGroups(*deriveKey);
    std::string deriveOutput;
    CLI::Option* deriveOutputOption = AddDeriveKey(*deriveKey, commandLine.deriveKey, deriveOutput);

    // Filled in by AddAuditCommand() through a reference. The nested verify command is the one
    // asked about after the parse, not its parent.
    CLI::App* auditVerify = nullptr;
    CLI::App* auditCommand =
        AddAuditCommand(app, commandLine.auditVerify, auditVerify, InCommandGroups);
    CLI::App* inventory = AddInventoryCommand(app, *auditCommand, commandLine.inventory);
    InCommandGroups(*inventory);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version by exception as well, with status 0 and their text on
        // standard output. Real errors go to standard error, and the library's own codes are all
        // folded into Usage.
        const int status = app.exit(error, std::cout, std::cerr);
        return {std::nullopt, status == 0 ? 0 : static_cast<int>(ExitStatus::Usage)};
    }
    // CheckPinTries() has already refused text that does not parse, so the fallback only keeps the
    // default. "0xA" becomes 10.
    o.pinTries = ParsePinTries(pinTries).value_or(o.pinTries);
    // Without the option the member stays unset, so later code can tell a missing option from an
    // empty path. The same holds for the four init options below and for derive-key's output.
    if (adminKey->count() > 0) {
        o.adminKeyFile = adminKeyFile;
    }
    if (deriveOutputOption->count() > 0) {
        commandLine.deriveKey.output = deriveOutput;
    }
    if (master->count() > 0) {
        o.adminMaster = adminMaster;
    }
    if (audit->count() > 0) {
        o.auditFile = auditFile;
    }
    if (allow->count() > 0) {
        o.allowSerials = allowSerials;
    }
    if (deny->count() > 0) {
        o.denySerials = denySerials;
    }
    // List is the fallback, so a newly added command needs a branch of its own before it, or it
    // would run as List.
    commandLine.command = init->parsed()          ? CommandLine::Command::Init
                          : deriveKey->parsed()   ? CommandLine::Command::DeriveKey
                          : auditVerify->parsed() ? CommandLine::Command::AuditVerify
                          : inventory->parsed()   ? CommandLine::Command::Inventory
                                                  : CommandLine::Command::List;
    return {commandLine, 0};
}
