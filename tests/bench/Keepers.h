#pragma once
// Keepers of sealed codes for tests on the bench: throw-away age identities
// and OpenPGP keys made with the keepers' own tools, and those tools opening
// what the program sealed.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

// The first of age, age-keygen, gpg and gpgconf that is not installed.
std::optional<std::string> MissingKeeperTool();

// In a test: the keepers' tools are part of what is tested. Missing, the test
// fails on CI (CI=true) and is skipped elsewhere.
#define KTINIT_REQUIRE_KEEPER_TOOLS()                          \
    do {                                                       \
        if (const auto missing = bench::MissingKeeperTool()) { \
            const char* ci = std::getenv("CI");                \
            if (ci != nullptr && std::string(ci) == "true") {  \
                FAIL() << *missing << " is not installed";     \
            }                                                  \
            GTEST_SKIP() << *missing << " is not installed";   \
        }                                                      \
    } while (false)

// `command` through the shell: its standard output, and whether it exited 0.
std::string ShellOutput(const std::string& command, bool* ok = nullptr);
// `text` as one word of the shell.
std::string ShellQuoted(const std::string& text);

struct AgeKeeper {
    std::filesystem::path identity;
    // "age1…"
    std::string recipient;
};

// A new identity in `dir`. Throws std::runtime_error when age-keygen fails.
AgeKeeper MakeAgeKeeper(const std::filesystem::path& dir);

// A new OpenPGP key without passphrase in the GnuPG home `home` (short: its
// agent's socket lives there): by default able to encrypt and never expiring;
// `algoUsageExpiry` is what gpg's --quick-gen-key takes after the user id, `options` further
// options of gpg. Returns its fingerprint. Throws std::runtime_error when gpg
// fails.
std::string MakeOpenPgpKeeper(const std::filesystem::path& home, const std::string& uid,
                              const std::string& algoUsageExpiry = "future-default default never",
                              const std::string& options = {});

// What the keeper's tool opens `message` to (empty when it cannot);
// `scratch` is a folder for the message's file.
std::string OpenWithAge(const std::string& message, const AgeKeeper& keeper,
                        const std::filesystem::path& scratch);
std::string OpenWithGpg(const std::string& message, const std::filesystem::path& home,
                        const std::filesystem::path& scratch);

// Ends the GnuPG agent of `home`, if one runs.
void StopGpgAgent(const std::filesystem::path& home);

}  // namespace bench
