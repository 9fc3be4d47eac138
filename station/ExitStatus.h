#pragma once
// The program's exit statuses: sysexits.h codes where one fits, the project's
// own for what the cards did.

#include <span>
#include <stdexcept>
#include <string>

enum class ExitStatus : int {
    Initialized = 0,
    // At least one token failed, none was left partly written.
    Failed = 10,
    // At least one token may be partly written: it wins over Failed.
    PartlyInitialized = 11,
    Usage = 64,
    BadInput = 65,
    NoInput = 66,
    Unavailable = 69,
    // The audit file cannot be opened or created.
    CantCreate = 73,
    // Writing a record failed during the runs, to standard output or to the
    // audit file (its sync included): it wins over the cards' statuses. No
    // further token was started after it.
    RecordFailed = 74,
    NoCardPassword = 78,
    // Sealing an unblock code failed during the runs: no run began on that
    // token and no further token was started (wins over 10 and 11).
    SealFailed = 79,
    // audit verify: a record edited, removed, inserted or moved, a line that
    // is no record, or a record that differs from the journal's copy.
    ChainBroken = 80,
    // audit verify: only the last line is torn (an interrupted write).
    LastLineTorn = 81,
    // audit inventory: a serial was initialized more than once or at more
    // than one station.
    InventoryFlagged = 82,
};

// Refused: a serial list (--allow-serials, --deny-serials) kept the token out;
// it was sent nothing after its serial number was read.
enum class RecordOutcome { Initialized, Failed, PartlyInitialized, Skipped, Refused };

// The status of an invocation whose runs ended as `outcomes`.
ExitStatus StatusOfOutcomes(std::span<const RecordOutcome> outcomes);

// The list of statuses as --help and the manual page give it.
std::string ExitStatusHelp();

// Ends the program before any card is touched: one line for standard error
// (never holding a code) and the status.
class CliError : public std::runtime_error {
  public:
    CliError(ExitStatus status, const std::string& text)
        : std::runtime_error(text), status(status) {}
    ExitStatus Status() const { return status; }

  private:
    ExitStatus status;
};
