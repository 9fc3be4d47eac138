/*
 * Turns the operator's recipient names into two lists, one for age and one for OpenPGP.
 * ParseRecipients picks the kind by prefix, checks the form and reads age files, whose lines pass
 * the same IsAgeRecipient test as names given directly. The checks look at form alone; whether a
 * key exists or can be used is left to the sealers. The first bad entry throws, so a caller gets
 * the complete lists or none.
 */
#include "Recipients.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "SealError.h"

namespace {

constexpr std::string_view kAgePrefix = "age:";
constexpr std::string_view kAgeFilePrefix = "age-file:";
constexpr std::string_view kOpenPgpPrefix = "openpgp:";

// An X25519 recipient: "age1" and 58 characters of Bech32's alphabet (the
// 32-byte key and the checksum), lower case.
constexpr std::string_view kBech32 = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kX25519Length = 62;

bool IsX25519(std::string_view text) {
    return text.size() == kX25519Length && text.starts_with("age1") &&
           std::all_of(text.begin() + 4, text.end(),
                       [](char c) { return kBech32.find(c) != std::string_view::npos; });
}

// Tests the alphabet and that there is something to test, not the length or where "=" stands.
bool IsBase64(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
    });
}

// "ssh-ed25519 BASE64" or "ssh-rsa BASE64", a comment after it allowed; the
// base64 starts with the encoded key type, as in authorized_keys.
bool IsSshKey(std::string_view text) {
    for (const auto& [type, encoded] :
         {std::pair<std::string_view, std::string_view>{"ssh-ed25519 ", "AAAAC3NzaC1lZDI1NTE5"},
          {"ssh-rsa ", "AAAAB3NzaC1yc2E"}}) {
        // The type includes its trailing space, so "ssh-rsa" alone does not match.
        if (!text.starts_with(type)) {
            continue;
        }
        std::string_view key = text.substr(type.size());
        // Cuts off the comment: "AAAA... user" leaves "AAAA...". Without a space, find gives npos
        // and the whole rest is kept.
        key = key.substr(0, key.find(' '));
        return key.starts_with(encoded) && IsBase64(key);
    }
    return false;
}

bool IsFingerprint(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string Trimmed(std::string_view text) {
    // "\r" is included because the recipients file is read in binary mode, where lines ending in
    // CRLF keep it.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    // For " ab\r", first is 1 and last is 2, so two characters are taken: "ab".
    return std::string(text.substr(first, last - first + 1));
}

void ReadAgeFile(const std::string& path, std::vector<std::string>& into) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw SealError(SealProblem::MissingFile, path, std::strerror(errno));
    }
    std::ostringstream text;
    // An empty file leaves the text empty and is reported below as holding no recipient, not as
    // unreadable.
    text << file.rdbuf();
    if (file.bad()) {
        throw SealError(SealProblem::MissingFile, path, std::strerror(errno));
    }
    std::istringstream lines(text.str());
    std::size_t found = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string recipient = Trimmed(line);
        if (recipient.empty() || recipient.starts_with('#')) {
            continue;
        }
        // Lines carry the bare recipient: one written with the "age:" prefix is refused, and so is
        // an OpenPGP fingerprint.
        if (!IsAgeRecipient(recipient)) {
            throw SealError(SealProblem::BadRecipient, path, "not an age recipient: " + recipient);
        }
        into.push_back(recipient);
        ++found;
    }
    // A file of comments alone would otherwise add nobody without the operator noticing.
    if (found == 0) {
        throw SealError(SealProblem::BadRecipient, path, "no recipient in the file");
    }
}

}  // namespace

bool IsAgeRecipient(std::string_view text) {
    return IsX25519(text) || IsSshKey(text);
}

Recipients ParseRecipients(const std::vector<std::string>& names) {
    Recipients recipients;
    for (const std::string& name : names) {
        const std::string_view text = name;
        // The prefixes cannot be confused: "age-file:" has "-" where "age:" has its colon. A known
        // prefix with a malformed rest falls through to the error at the end.
        if (text.starts_with(kAgePrefix) && IsAgeRecipient(text.substr(kAgePrefix.size()))) {
            recipients.age.emplace_back(text.substr(kAgePrefix.size()));
        } else if (text.starts_with(kAgeFilePrefix) && text.size() > kAgeFilePrefix.size()) {
            ReadAgeFile(std::string(text.substr(kAgeFilePrefix.size())), recipients.age);
        } else if (text.starts_with(kOpenPgpPrefix) &&
                   IsFingerprint(text.substr(kOpenPgpPrefix.size()))) {
            std::string fingerprint(text.substr(kOpenPgpPrefix.size()));
            // Gives each fingerprint one spelling, so that the search for duplicates below and the
            // comparison with GPGME's fingerprint both work on equal text.
            std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                           [](char c) { return std::toupper(static_cast<unsigned char>(c)); });
            recipients.openpgp.push_back(std::move(fingerprint));
        } else {
            throw SealError(SealProblem::BadRecipient, name,
                            "expected age:RECIPIENT, age-file:PATH or openpgp:FINGERPRINT (40 or "
                            "64 hex digits)");
        }
    }
    // A keeper named twice gets one copy of the message, not two.
    for (std::vector<std::string>* list : {&recipients.age, &recipients.openpgp}) {
        std::vector<std::string> unique;
        for (std::string& item : *list) {
            // The first of equal entries stays and the order is kept. Only the new list is
            // searched, since items already moved out of the old one no longer hold their text.
            if (std::find(unique.begin(), unique.end(), item) == unique.end()) {
                unique.push_back(std::move(item));
            }
        }
        *list = std::move(unique);
    }
    return recipients;
}

std::string ShortAgeRecipient(const std::string& recipient) {
    if (IsX25519(recipient)) {
        // 62 characters become the first 10, an ellipsis and the last 6.
        return recipient.substr(0, 10) + "…" + recipient.substr(recipient.size() - 6);
    }
    // An ssh key: its type and the end of its key, without the comment.
    const std::size_t space = recipient.find(' ');
    // Relies on the space after the key type, which IsSshKey has required.
    std::string key = recipient.substr(space + 1);
    key = key.substr(0, key.find(' '));
    // Keeps the last 8 characters, or the whole key if it is shorter, where the subtraction would
    // wrap around.
    return recipient.substr(0, space) + " …" + key.substr(key.size() > 8 ? key.size() - 8 : 0);
}
