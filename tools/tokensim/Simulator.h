#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "CardModel.h"
#include "LinkFaults.h"
#include "Transcript.h"
#include "VpcdConnection.h"
#include "VpcdMessageHandler.h"

namespace tokensim {

// Puts a card into a vpcd reader and takes it out on command, and serves the reader's
// messages while the card is in.
//
// Control: one command a line on the control descriptor: "insert", "remove", "state", "quit".
// Each is answered with one line on `acks` once it took effect: "ok inserted", "ok removed",
// "state {JSON}" (the card's state, see StateJson.h), "ok quit" or "error <reason>". At start
// the state is announced the same way ("ok inserted", "ok removed", or "error ..." when the
// first insertion failed). A signal on the state request descriptor prints "state {JSON}" too.
//
// The link faults act here: the session is closed after the n-th command's answer, or the
// card falls mute and the session is dropped some time later. Such a session end is reported
// on standard error only, like a reader closing the session.
class Simulator {
  public:
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
    };

    // `transcript`, when given, receives every command APDU and its answer.
    Simulator(Endpoint reader, CardModel& card, std::ostream& acks,
              LinkFaultSettings linkFaults = {}, Transcript* transcript = nullptr);

    // Runs until "quit", the end of the control input or the stop descriptor becoming
    // readable. Returns the process exit code. `stateRequest`, when not -1, is a SignalPipe
    // descriptor: each time it becomes readable the card state is printed.
    int Run(int controlFd, int stopFd, bool startInserted, int stateRequest = -1);

    // Prints "state {JSON}" on `acks`.
    void ReportState();

  private:
    // Empty when the card is in; otherwise why not.
    std::optional<std::string> Insert(int stopFd);
    void Remove();
    void ServeReader();
    // The poll time-out in milliseconds: -1 unless a mute session is to be dropped.
    int PollTimeout() const;
    void DropMuteSessionWhenDue();
    // False when the simulator is to end.
    bool Execute(const std::string& command, int stopFd);
    void Acknowledge(const std::string& line);

    Endpoint reader_;
    CardModel& card_;
    VpcdMessageHandler handler_;
    LinkFaults linkFaults_;
    std::ostream& acks_;
    Transcript* transcript_;
    std::optional<VpcdConnection> connection_;
};

}  // namespace tokensim
