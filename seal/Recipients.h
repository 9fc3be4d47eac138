#pragma once
// The keepers of sealed codes, as --seal-to names them:
//   age:RECIPIENT        an age X25519 recipient (age1…) or an ssh-ed25519 or
//                        ssh-rsa public key
//   age-file:PATH        a file of age recipients, one a line ("#" comments
//                        and empty lines allowed)
//   openpgp:FINGERPRINT  an OpenPGP key by its full fingerprint (40 or 64 hex
//                        digits)

#include <string>
#include <string_view>
#include <vector>

struct Recipients {
    std::vector<std::string> age;
    // Upper-case hex.
    std::vector<std::string> openpgp;

    bool Empty() const { return age.empty() && openpgp.empty(); }
};

// Whether `text` has the form of an age recipient age accepts.
bool IsAgeRecipient(std::string_view text);

// Every recipient of `names`, age files read. Raises SealError: BadRecipient
// for a malformed one (or a file holding none), MissingFile for a file that
// cannot be read.
Recipients ParseRecipients(const std::vector<std::string>& names);

// How a record names an age recipient: long keys shortened, the start that
// tells the kind and the end that tells them apart kept.
std::string ShortAgeRecipient(const std::string& recipient);
