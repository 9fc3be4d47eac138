#pragma once
// The administrative card password as the program keeps it between runs: never
// in plain digits. The digits are XORed with a pad from the operating system's
// random source; pad and masked digits live in two separate allocations, so
// that no single stretch of memory (or a dump of it) holds the password.

#include <memory>

#include "CardPassword.h"

class MaskedCardPassword {
  public:
    // Throws SystemRandomError (a std::runtime_error) when the system gives
    // no random bytes.
    explicit MaskedCardPassword(const CardPassword& password);
    ~MaskedCardPassword();
    MaskedCardPassword(const MaskedCardPassword&) = delete;
    MaskedCardPassword& operator=(const MaskedCardPassword&) = delete;

    // The password for one run; its copy wipes itself when it goes.
    CardPassword Unmask() const;

    // What this object holds, for tests that look for plain digits in it.
    const CardPassword::Digits& MaskedBytes() const { return *masked_; }
    const CardPassword::Digits& PadBytes() const { return *pad_; }

  private:
    std::unique_ptr<CardPassword::Digits> pad_;
    std::unique_ptr<CardPassword::Digits> masked_;
};

// TakeCardPasswordFromEnvironment, masked at once; null when the variable is
// missing or malformed.
std::shared_ptr<const MaskedCardPassword> TakeMaskedCardPasswordFromEnvironment();
