#pragma once
// Keepers of sealed codes for tests on the bench: throw-away age identities
// and OpenPGP keys made with the keepers' own tools, and those tools opening
// what the program sealed.

#include <filesystem>
#include <optional>
#include <string>

namespace bench {

// The first of age, age-keygen, gpg and gpgconf that is not installed.
std::optional<std::string> MissingKeeperTool();

struct AgeKeeper {
    std::filesystem::path identity;
    // "age1…"
    std::string recipient;
};

// A new identity in `dir`. Throws std::runtime_error when age-keygen fails.
AgeKeeper MakeAgeKeeper(const std::filesystem::path& dir);

// A new OpenPGP key without passphrase, able to encrypt, in the GnuPG home
// `home` (short: its agent's socket lives there). Returns its fingerprint.
// Throws std::runtime_error when gpg fails.
std::string MakeOpenPgpKeeper(const std::filesystem::path& home, const std::string& uid);

// What the keeper's tool opens `message` to (empty when it cannot);
// `scratch` is a folder for the message's file.
std::string OpenWithAge(const std::string& message, const AgeKeeper& keeper,
                        const std::filesystem::path& scratch);
std::string OpenWithGpg(const std::string& message, const std::filesystem::path& home,
                        const std::filesystem::path& scratch);

// Ends the GnuPG agent of `home`, if one runs.
void StopGpgAgent(const std::filesystem::path& home);

}  // namespace bench
