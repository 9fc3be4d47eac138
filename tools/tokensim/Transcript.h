#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "UniqueFd.h"

namespace tokensim {

// The card traffic as a text file, so that two runs of a program against the card can be
// compared line by line: "> " and a command APDU in upper-case hex as it reached the card,
// then "< " and the card's answer (data and status word) as it was sent back. A command the
// card never answered (a mute card) has no "<" line. Control messages of the reader (power,
// reset, ATR) are left out: the reader driver sends them on its own schedule.
//
// Lines are appended, each with one write, and reach the file as they happen, so the file is
// whole up to the last exchange when the simulator is killed. The file holds every code the
// card was sent, so it is created readable by its owner alone.
class Transcript {
  public:
    // Throws std::runtime_error naming the path when the file cannot be opened.
    explicit Transcript(const std::string& path);

    void Command(std::span<const std::uint8_t> apdu);
    void Answer(std::span<const std::uint8_t> apdu);

  private:
    void Append(std::string line);

    std::string path_;
    UniqueFd fd_;
};

}  // namespace tokensim
