#pragma once

#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace bench {

// One token simulator process with its card in (or out of) one vpcd slot, driven through its
// standard input. Every command returns once the simulator acknowledged it; pcscd notices the
// change only at its next poll, so wait for the reader state (WaitForCard) before relying on it.
class TokenSim {
  public:
    struct Options {
        std::uint16_t port = 0;
        // "kt521", "kt522" or the ATR in hex.
        std::string atr = "kt521";
        bool inserted = true;
        // Further command-line arguments, passed as they are.
        std::vector<std::string> extraArgs;
    };

    // Returns once the simulator has announced its initial state. Throws std::runtime_error
    // when it does not start or cannot put its card in.
    explicit TokenSim(const Options& options);
    TokenSim(std::uint16_t port, const std::string& atr, bool inserted = true);
    TokenSim(const TokenSim&) = delete;
    TokenSim& operator=(const TokenSim&) = delete;
    // Quits the simulator (the card leaves the reader) and reaps it.
    ~TokenSim();

    // Throw std::runtime_error when the simulator reports an error or does not answer.
    void Insert();
    void Remove();

    // Sends one command line and returns the simulator's one-line answer.
    std::string Command(const std::string& line);

    // The card's state (read with ParseCardState, see CardState.h): asked for with the "state"
    // command, or with SIGUSR1. Throw std::runtime_error on another answer.
    QJsonObject State();
    QJsonObject StateBySignal();
    // Quits the simulator and returns the state it prints as it ends.
    QJsonObject QuitWithState();

  private:
    std::string ReadLine(std::chrono::milliseconds timeout);
    void Expect(const std::string& command, const std::string& answer);
    // The state on the next line, which must be "state {JSON}".
    QJsonObject ReadState(const std::string& request);

    ChildProcess process_;
    std::string received_;
};

}  // namespace bench
