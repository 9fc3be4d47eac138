#pragma once

#include <string>
#include <vector>

namespace tokensim {

// Faults of the card itself, chosen on the command line.
struct CardFaults {
    // An older card: the key try-counter command (INS F2) is unknown to it (6D 00).
    bool refuseProbe = false;
    // A debug card: its file 0017 states open access conditions, so its control information
    // lacks the security attribute 86 08 40 40.
    bool debugCard = false;
    // Every administrative password is refused, the right one too.
    bool wrongPassword = false;
    // A read of the counter file answers only its first 2 bytes.
    bool shortCounter = false;
    // Applications (by short name) the card was made without.
    std::vector<std::string> lackingApps;
};

}  // namespace tokensim
