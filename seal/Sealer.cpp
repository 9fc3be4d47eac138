/*
 * Seals one code for all its keepers, with one engine per kind of recipient. The constructor
 * parses the names, notes how records show the keepers and starts just the engines needed; Seal
 * asks each of them for a message.
 */
#include "Sealer.h"

#include "AgeSealer.h"
#include "OpenPgpSealer.h"
#include "Recipients.h"
#include "SealError.h"

struct Sealer::Engines {
    std::optional<AgeSealer> age;
    std::unique_ptr<OpenPgpSealer> openpgp;
};

Sealer::Sealer(const std::vector<std::string>& names, const std::optional<std::string>& keyring)
    : engines(std::make_unique<Engines>()) {
    Recipients recipients = ParseRecipients(names);
    if (recipients.Empty()) {
        throw SealError(SealProblem::BadRecipient, {}, "no recipient");
    }
    for (const std::string& recipient : recipients.age) {
        // Labels are made before the age list is moved into its engine below.
        keepers.push_back("age " + ShortAgeRecipient(recipient));
    }
    for (const std::string& fingerprint : recipients.openpgp) {
        keepers.push_back("openpgp " + fingerprint);
    }
    if (!recipients.age.empty()) {
        engines->age.emplace(std::move(recipients.age));
    }
    if (!recipients.openpgp.empty()) {
        engines->openpgp = std::make_unique<OpenPgpSealer>(recipients.openpgp, keyring);
    }
}

Sealer::~Sealer() = default;

// A kind without keepers stays unset. If either engine throws, the caller gets no partial result.
SealedCode Sealer::Seal(std::string_view code) const {
    SealedCode sealed;
    if (engines->age) {
        sealed.age = engines->age->Seal(code);
    }
    if (engines->openpgp) {
        sealed.openpgp = engines->openpgp->Seal(code);
    }
    sealed.keepers = keepers;
    return sealed;
}
