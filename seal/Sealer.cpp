#include "Sealer.h"

#include "SealError.h"

Sealer::Sealer(const std::vector<std::string>& names, const std::optional<std::string>& keyring) {
    Recipients recipients = ParseRecipients(names);
    if (recipients.Empty()) {
        throw SealError(SealProblem::BadRecipient, {}, "no recipient");
    }
    for (const std::string& recipient : recipients.age) {
        keepers.push_back("age " + ShortAgeRecipient(recipient));
    }
    for (const std::string& fingerprint : recipients.openpgp) {
        keepers.push_back("openpgp " + fingerprint);
    }
    if (!recipients.age.empty()) {
        age.emplace(std::move(recipients.age));
    }
    if (!recipients.openpgp.empty()) {
        openpgp = std::make_unique<OpenPgpSealer>(recipients.openpgp, keyring);
    }
}

SealedCode Sealer::Seal(std::string_view code) const {
    SealedCode sealed;
    if (age) {
        sealed.age = age->Seal(code);
    }
    if (openpgp) {
        sealed.openpgp = openpgp->Seal(code);
    }
    sealed.keepers = keepers;
    return sealed;
}
