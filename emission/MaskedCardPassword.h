#pragma once
// The administrative card password as the program keeps it between runs: never
// in plain digits, masked as every secret a front end holds (MaskedSecret).

#include <memory>
#include <span>

#include "CardPassword.h"
#include "MaskedSecret.h"

class MaskedCardPassword {
  public:
    // Throws SystemRandomError (a std::runtime_error) when the system gives
    // no random bytes.
    explicit MaskedCardPassword(const CardPassword& password);
    MaskedCardPassword(const MaskedCardPassword&) = delete;
    MaskedCardPassword& operator=(const MaskedCardPassword&) = delete;

    // The password for one run; its copy wipes itself when it goes.
    CardPassword Unmask() const;

    // What this object holds, for tests that look for plain digits in it.
    std::span<const uint8_t> MaskedBytes() const { return digits_.MaskedBytes(); }
    std::span<const uint8_t> PadBytes() const { return digits_.PadBytes(); }

  private:
    MaskedSecret digits_;
};

// TakeCardPasswordFromEnvironment, masked at once; null when the variable is
// missing or malformed.
std::shared_ptr<const MaskedCardPassword> TakeMaskedCardPasswordFromEnvironment();
