#pragma once
// Seals an unblock code to every keeper named: one age message for the age
// recipients, one OpenPGP message for the OpenPGP keys. Every keeper is
// checked when the sealer is made, so that a bad one stops the program before
// any card is touched. One thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SealedCode.h"

class Sealer {
  public:
    // `recipients`: what --seal-to named, at least one; `keyring`: the
    // OpenPGP keys' file instead of the user's keyring. Raises SealError.
    // On Windows, where neither age nor OpenPGP can seal yet, raises
    // SealError (Unavailable) whatever the recipients.
    Sealer(const std::vector<std::string>& recipients, const std::optional<std::string>& keyring);
    ~Sealer();
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;

    // Raises SealError; nothing of `code` is kept.
    SealedCode Seal(std::string_view code) const;

  private:
    // What seals on this platform.
    struct Engines;
    std::unique_ptr<Engines> engines;
    std::vector<std::string> keepers;
};
