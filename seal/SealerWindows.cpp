#include <utility>

#include "SealError.h"
#include "Sealer.h"

// Debian builds neither age nor GPGME for Windows: the program cannot seal
// there yet, and says so before any card is touched, as it does for a
// sealing tool that is missing.
struct Sealer::Engines {};

Sealer::Sealer(const std::vector<std::string>&, const std::optional<std::string>&) {
    throw SealError(SealProblem::NotBuiltIn, "age, OpenPGP", "not built in");
}

Sealer::~Sealer() = default;

SealedCode Sealer::Seal(std::string_view) const {
    throw SealError(SealProblem::NotBuiltIn, "age, OpenPGP", "not built in");
}
