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

#include "AgeSealer.h"
#include "OpenPgpSealer.h"
#include "Recipients.h"
#include "SealedCode.h"

class Sealer {
  public:
    // `recipients`: what --seal-to named, at least one; `keyring`: the
    // OpenPGP keys' file instead of the user's keyring. Raises SealError.
    Sealer(const std::vector<std::string>& recipients, const std::optional<std::string>& keyring);

    // Raises SealError; nothing of `code` is kept.
    SealedCode Seal(std::string_view code) const;

  private:
    std::optional<AgeSealer> age;
    std::unique_ptr<OpenPgpSealer> openpgp;
    std::vector<std::string> keepers;
};
