#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tokensim {

struct LinkFaultSettings {
    // Close the reader session right after answering this many commands, so the next command
    // never gets an answer.
    std::optional<std::uint64_t> vanishAfter;
    // After answering this many commands answer no command more; `muteFor` after the first
    // command left unanswered, drop the session. The reader driver waits for an answer without
    // a time-out, so only the drop ends its wait. Power and ATR messages are still served.
    std::optional<std::uint64_t> muteAfter;
    std::chrono::milliseconds muteFor{2000};
};

// Decides, command by command, when the link to the reader fails. Only command APDUs count,
// over the whole life of the simulator; each fault strikes once.
class LinkFaults {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LinkFaults(LinkFaultSettings settings) : settings_(settings) {}

    // For each command APDU before the card sees it: true when the card is mute and the
    // command is to get no answer. The first command swallowed starts the time until the
    // session is dropped.
    bool Swallow(Clock::time_point now);

    // After the card answered a command. True when the session is to be closed at once.
    bool AnsweredCommand();

    // When to drop the mute session; nothing before a message was swallowed.
    std::optional<Clock::time_point> DropAt() const { return dropAt_; }

    // The session ended (dropped or otherwise): a mute fault is over.
    void SessionClosed();

    std::uint64_t Answered() const { return answered_; }

  private:
    LinkFaultSettings settings_;
    std::uint64_t answered_ = 0;
    bool mute_ = false;
    bool muteDone_ = false;
    std::optional<Clock::time_point> dropAt_;
};

}  // namespace tokensim
