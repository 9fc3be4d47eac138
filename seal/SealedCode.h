#pragma once
// An unblock code sealed to its keepers: one armored message per kind of
// recipient, each one every keeper of that kind can open. Safe to keep and to
// show: it holds nothing of the code in plain.

#include <optional>
#include <string>
#include <vector>

struct SealedCode {
    // "-----BEGIN AGE ENCRYPTED FILE-----..."
    std::optional<std::string> age;
    // "-----BEGIN PGP MESSAGE-----..."
    std::optional<std::string> openpgp;
    // The keepers as a record shows them: "age age1qz…7kd2", "openpgp FPR".
    std::vector<std::string> keepers;

    bool operator==(const SealedCode&) const = default;
};
