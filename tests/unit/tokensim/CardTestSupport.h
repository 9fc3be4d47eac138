/*
 * Builds simulated cards and exchanges hex commands with them for the card tests. MakeCard turns a
 * CardSetup into a profile, lays the given counters and serial number over it, and creates a
 * CardOs with the faults and the password. Send parses one command and passes it to that card,
 * whose selections and rights carry over to the next. Sw and Data split an answer into its last
 * two bytes and what precedes them.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Atr.h"
#include "Bytes.h"
#include "CardOs.h"
#include "CardPassword.h"
#include "CardProfiles.h"
#include "Hex.h"

namespace tokensim::test {

inline constexpr std::string_view kPassword = "12345678";
// The ASCII codes of kPassword, 31 to 38, for use inside commands. Both constants must change
// together.
inline constexpr std::string_view kPasswordHex = "3132333435363738";

inline Bytes H(std::string_view hex) {
    return ParseHex(hex);
}

inline Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The status word of an answer in hex, "" when it has none.
inline std::string Sw(const Bytes& answer) {
    if (answer.size() < 2) {
        return "";
    }
    return Hex(std::span(answer).last(2));
}

inline Bytes Data(const Bytes& answer) {
    // The length check keeps end() - 2 from pointing before the start of a shorter answer.
    return answer.size() < 2 ? Bytes{} : Bytes(answer.begin(), answer.end() - 2);
}

struct CardSetup {
    Model model = Model::kKt521;
    CardFaults faults;
    // Set by default. An empty optional creates the card without a password.
    std::optional<std::string> password = std::string(kPassword);
    std::optional<Bytes> counters;
    std::optional<Bytes> serial;
};

inline CardOs MakeCard(const CardSetup& setup) {
    CardProfile profile = MakeProfile(setup.model);
    if (setup.counters) {
        SetCounters(profile, *setup.counters);
    }
    if (setup.serial) {
        SetSerial(profile, *setup.serial);
    }
    std::optional<CardPassword> password;
    if (setup.password) {
        password = ParseCardPassword(*setup.password);
    }
    return CardOs(std::move(profile), setup.faults, password);
}

inline CardOs MakeCard(Model model) {
    return MakeCard(CardSetup{model, {}, std::string(kPassword), std::nullopt, std::nullopt});
}

inline Bytes Send(CardOs& card, std::string_view hex) {
    return card.Process(H(hex));
}

}  // namespace tokensim::test
