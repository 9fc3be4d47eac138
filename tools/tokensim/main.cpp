// tokensim: a simulated token in a vpcd virtual reader. See Simulator.h for the control
// protocol on standard input, Options.cpp for the command line, CardProfiles.h for the
// modelled tokens and StateJson.h for the state it prints.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "CardOs.h"
#include "Options.h"
#include "RejectingCard.h"
#include "SignalPipe.h"
#include "Simulator.h"
#include "StopSignal.h"

namespace {

constexpr const char* kPasswordVariable = "KTINIT_CARD_PASSWORD";

// The deployment's card password, so that a card and the program under test agree by
// default. A malformed value is reported by name only.
std::optional<tokensim::CardPassword> PasswordFromEnvironment() {
    const char* value = std::getenv(kPasswordVariable);
    if (value == nullptr) {
        return std::nullopt;
    }
    auto password = tokensim::ParseCardPassword(value);
    if (!password) {
        std::cerr << "tokensim: " << kPasswordVariable
                  << " is not 8 digits; the card accepts no password\n";
    }
    return password;
}

std::unique_ptr<tokensim::CardModel> MakeCard(const tokensim::Options& options) {
    using namespace tokensim;
    if (!options.model) {
        return std::make_unique<RejectingCard>(options.atr, options.acceptAll);
    }
    CardProfile profile = MakeProfile(*options.model);
    if (options.counters) {
        SetCounters(profile, *options.counters);
    }
    if (options.serial) {
        SetSerial(profile, *options.serial);
    }
    const auto password = options.cardPassword ? options.cardPassword : PasswordFromEnvironment();
    return std::make_unique<CardOs>(std::move(profile), options.cardFaults, password);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tokensim;
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::cerr << "tokensim: " << error.what() << "\n" << Usage();
        return 2;
    }
    try {
        StopSignal stop;
        SignalPipe stateRequest({SIGUSR1});
        const auto card = MakeCard(options);
        std::optional<Transcript> transcript;
        if (options.transcript) {
            transcript.emplace(*options.transcript);
        }
        Simulator simulator({options.host, options.port}, *card, std::cout, options.linkFaults,
                            transcript ? &*transcript : nullptr);
        const int status =
            simulator.Run(STDIN_FILENO, stop.Fd(), options.startInserted, stateRequest.Fd());
        simulator.ReportState();
        return status;
    } catch (const std::exception& error) {
        std::cerr << "tokensim: " << error.what() << "\n";
        return 1;
    }
}
