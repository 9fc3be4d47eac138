#pragma once
// The administrative card password that both initialization scripts send. It is
// a deployment setting, never built into the program: the environment variable
// KTINIT_CARD_PASSWORD holds it as exactly 8 ASCII digits. Every copy wipes its
// digits when it goes away; the value never reaches a text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

inline constexpr char kCardPasswordVariable[] = "KTINIT_CARD_PASSWORD";
inline constexpr std::size_t kCardPasswordLength = 8;

class CardPassword {
  public:
    using Digits = std::array<uint8_t, kCardPasswordLength>;

    // The password when `text` is exactly 8 ASCII digits, else nullopt.
    static std::optional<CardPassword> FromText(std::string_view text);

    CardPassword(const CardPassword&) = default;
    CardPassword& operator=(const CardPassword&) = default;
    ~CardPassword();

    // The 8 digits as the card receives them.
    const Digits& Bytes() const { return digits_; }

  private:
    explicit CardPassword(std::string_view digits);

    Digits digits_{};
};

// The operator's text when `variable` holds no password of 8 digits.
std::string NoCardPasswordText(std::string_view variable);

// The password set for this deployment, or nullopt when the variable is missing
// or not 8 digits.
std::optional<CardPassword> CardPasswordFromEnvironment();

// The same, read once at start: the variable is removed, and the value's bytes
// are overwritten where they lie when that is in the block of environment
// strings the process started with (what /proc/PID/environ shows), malformed
// or not. A second call finds nothing. On Windows both the C runtime's copy
// and the process's environment block (what other processes read) are
// overwritten, then the variable is removed from both.
std::optional<CardPassword> TakeCardPasswordFromEnvironment();

// The same with the start-up block given. A value elsewhere (put there by
// setenv, whose strings the C library keeps and compares) is left as it is.
std::optional<CardPassword> TakeCardPasswordFromEnvironment(std::span<char> startupBlock);

// The same for another variable of the deployment's choice (a command line
// may name it): removed and overwritten alike.
std::optional<CardPassword> TakeCardPasswordFromVariable(const char* variable);
std::optional<CardPassword> TakeCardPasswordFromVariable(const char* variable,
                                                         std::span<char> startupBlock);
