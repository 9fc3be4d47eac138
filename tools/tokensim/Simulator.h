#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "CardModel.h"
#include "VpcdConnection.h"
#include "VpcdMessageHandler.h"

namespace tokensim {

// Puts a card into a vpcd reader and takes it out on command, and serves the reader's
// messages while the card is in.
//
// Control: one command a line on the control descriptor: "insert", "remove", "quit". Each
// is answered with one line on `acks` once it took effect: "ok inserted", "ok removed",
// "ok quit" or "error <reason>". At start the state is announced the same way ("ok inserted",
// "ok removed", or "error ..." when the first insertion failed).
class Simulator {
  public:
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
    };

    Simulator(Endpoint reader, CardModel& card, std::ostream& acks);

    // Runs until "quit", the end of the control input or the stop descriptor becoming
    // readable. Returns the process exit code.
    int Run(int controlFd, int stopFd, bool startInserted);

  private:
    // Empty when the card is in; otherwise why not.
    std::optional<std::string> Insert(int stopFd);
    void Remove();
    void ServeReader();
    // False when the simulator is to end.
    bool Execute(const std::string& command, int stopFd);
    void Acknowledge(const std::string& line);

    Endpoint reader_;
    VpcdMessageHandler handler_;
    std::ostream& acks_;
    std::optional<VpcdConnection> connection_;
};

}  // namespace tokensim
