#pragma once
// ktinit-cli init: the same run as the window's, on one or several readers at
// once, each in a thread of its own with its own PC/SC context.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CardPassword.h"
#include "Journal.h"
#include "RunRequest.h"
#include "WinPCSC.h"

struct InitOptions {
    std::vector<std::string> readers;
    bool all = false;
    std::string pin = "prompt";
    std::string unblockCode = "none";
    std::string cardPassword = std::string("env:") + kCardPasswordVariable;
    int pinTries = kDefaultPinTries;
    // Administrative-key mode: the key file. Given empty, it is refused.
    std::optional<std::string> adminKeyFile;
    // Administrative-key mode, each token's key derived from this master's
    // source. Given empty, it is refused.
    std::optional<std::string> adminMaster;
    std::string label = kDefaultLabel;
    bool yes = false;
    bool json = false;
    // The audit file (JSON lines, appended). Given empty, it is refused.
    std::optional<std::string> auditFile;
    // Every record's marks: the station's name (else the host name), and the
    // non-secret batch and assignee when given.
    std::optional<std::string> station;
    std::optional<std::string> batch;
    std::optional<std::string> assignee;
    // Station mode: stays and initializes each token as it arrives.
    bool wait = false;
    // With wait: ends once this many were initialized; 0: until stopped.
    int count = 0;
    bool includePresent = false;
    bool again = false;
    // Serial list files: only the serials of the allow list, none of the
    // deny list. Given empty, they are refused.
    std::optional<std::string> allowSerials;
    std::optional<std::string> denySerials;
    // Keepers each unblock code is sealed to (age:…, age-file:…, openpgp:…).
    std::vector<std::string> sealTo;
    // The OpenPGP keys' file instead of the user's keyring. Given empty, it
    // is refused.
    std::optional<std::string> sealKeyring;
};

class Output;
class RunsInProgress;
class Station;

// How the program's signal handling reaches what init is doing, and the
// output its notices go through (a progress line may stand unfinished).
struct InitHooks {
    // Called with the runs and their output once every run's thread exists
    // and none began (not in station mode), and with nullptrs once they
    // ended. The runs begin at RunsInProgress::Begin(): called here under the
    // lock a signal takes, no run begins after a signal was told that the
    // program ends when the current ones finish.
    std::function<void(Output*, RunsInProgress*)> runsStarting;
    // Station mode: called with the station and its output once it serves,
    // and with nullptrs once it stopped serving, before its last records are
    // written and its summary told.
    std::function<void(Station*, Output*)> stationServing;
};

// Every check first, then the confirmation, then the runs; returns the exit
// status. Raises CliError for a failure before any card is touched.
// Each token's record also goes to `journal`.
int RunInit(const InitOptions& options, const InitHooks& hooks,
            pcsc::WinPCSC& api = pcsc::RealPCSC(), Journal& journal = SystemJournal());
