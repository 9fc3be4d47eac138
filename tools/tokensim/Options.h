#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Bytes.h"
#include "CardPassword.h"
#include "CardProfiles.h"
#include "Faults.h"
#include "LinkFaults.h"

namespace tokensim {

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    Bytes atr;
    // The modelled token for --atr kt521 or kt522; nothing for an ATR in hex, whose card
    // knows no command.
    std::optional<Model> model;
    // From --accept-all: the card of an ATR in hex answers 90 00 to every command.
    bool acceptAll = false;
    bool startInserted = true;
    // From --card-password; main falls back to the environment.
    std::optional<CardPassword> cardPassword;
    // From --counters: the two counters' 4 bytes.
    std::optional<Bytes> counters;
    // From --serial: the kSerialBytes the serial-number command answers.
    std::optional<Bytes> serial;
    // From --transcript: the file the card traffic is appended to (see Transcript.h).
    std::optional<std::string> transcript;
    CardFaults cardFaults;
    LinkFaultSettings linkFaults;
};

// Throws std::invalid_argument with a message fit for the user on a bad command line. The
// message never repeats a password.
Options ParseOptions(int argc, const char* const* argv);

std::string Usage();

}  // namespace tokensim
