/*
 * Encrypts to OpenPGP keys through one GPGME context. The constructor sets the context up, points
 * it at a temporary home when a keyring file is given, then looks up and checks each fingerprint,
 * so that Seal only has to encrypt to the keys it holds. GPGME's objects go into owning pointers
 * soon after they are made, which lets the checks throw at nearly every step. Seal is const but
 * works on the shared context, so calls on one sealer must not overlap.
 */
#include "OpenPgpSealer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "SealError.h"

namespace {

constexpr char kEngine[] = "OpenPGP (gpg)";

struct DataRelease {
    void operator()(gpgme_data_t data) const { gpgme_data_release(data); }
};
using Data = std::unique_ptr<gpgme_data, DataRelease>;

std::string ErrorText(gpgme_error_t error) {
    return gpgme_strerror(error);
}

// GPGME reports success as 0; another value becomes a SealError with the library's own text as its
// detail.
void Check(gpgme_error_t error, SealProblem problem, const std::string& subject) {
    if (error != 0) {
        throw SealError(problem, subject, ErrorText(error));
    }
}

// GPGME wants its version checked once, before any context.
void InitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { gpgme_check_version(nullptr); });
}

// What makes `key` unfit to be sealed to, or nothing.
std::optional<std::string> Unfit(gpgme_key_t key) {
    if (key->revoked) {
        return "the key is revoked";
    }
    if (key->expired) {
        return "the key has expired";
    }
    if (key->disabled) {
        return "the key is disabled";
    }
    if (key->invalid) {
        return "the key is invalid";
    }
    // One usable subkey is enough, so an expired encryption subkey beside a newer valid one does
    // not rule the key out. The list starts with the primary key itself.
    for (gpgme_subkey_t sub = key->subkeys; sub != nullptr; sub = sub->next) {
        if (sub->can_encrypt && !sub->revoked && !sub->expired && !sub->disabled && !sub->invalid) {
            return std::nullopt;
        }
    }
    return "the key has no subkey that can encrypt";
}

}  // namespace

OpenPgpSealer::OpenPgpSealer(const std::vector<std::string>& fingerprints,
                             const std::optional<std::string>& keyring) {
    InitializeOnce();
    Check(gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP), SealProblem::Unavailable, kEngine);
    gpgme_ctx_t made = nullptr;
    Check(gpgme_new(&made), SealProblem::Unavailable, kEngine);
    // Owned before the next check, which may throw.
    context.reset(made);
    Check(gpgme_set_protocol(context.get(), GPGME_PROTOCOL_OpenPGP), SealProblem::Unavailable,
          kEngine);
    gpgme_set_armor(context.get(), 1);

    if (keyring) {
        // Opened first: a missing file is told as such, not as an empty home.
        const int fd = ::open(keyring->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw SealError(SealProblem::MissingFile, *keyring, std::strerror(errno));
        }
        // A short path under /tmp: gpg's sockets must fit sun_path.
        std::string pattern = "/tmp/ktinit-seal-XXXXXX";
        // mkdtemp replaces the X's in place and makes the folder with access for its owner only.
        if (::mkdtemp(pattern.data()) == nullptr) {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw SealError(SealProblem::SealFailed, *keyring, std::strerror(error));
        }
        // From here on the folder is removed even if the constructor throws, because members
        // already built are destroyed then.
        home.path = pattern;
        // Public keys only: no agent is started for this home, none is left
        // behind when it goes.
        std::ofstream(home.path / "gpg.conf") << "no-autostart\n";
        gpgme_data_t file = nullptr;
        const gpgme_error_t opened = gpgme_data_new_from_fd(&file, fd);
        // Hides the member of the same name inside this block: this is the file's data, not the
        // list of keys. If making it failed, the pointer is null and nothing is released.
        const Data keys(file);
        // Holds the first error. Each later step runs only while this is 0, so all outcomes reach
        // the one close below. The data object reads from the descriptor without owning it, so
        // closing has to wait until the import is over.
        gpgme_error_t imported = opened;
        if (opened == 0) {
            // Must come before the import, or the keys would go into the user's own keyring.
            imported = gpgme_ctx_set_engine_info(context.get(), GPGME_PROTOCOL_OpenPGP, nullptr,
                                                 home.path.c_str());
        }
        if (imported == 0) {
            imported = gpgme_op_import(context.get(), keys.get());
        }
        ::close(fd);
        if (imported != 0) {
            throw SealError(SealProblem::BadRecipient, *keyring, ErrorText(imported));
        }
        const gpgme_import_result_t result = gpgme_op_import_result(context.get());
        // An import can succeed without having met a key, so the count decides whether the file
        // held one.
        if (result == nullptr || result->considered == 0) {
            throw SealError(SealProblem::BadRecipient, *keyring, "no OpenPGP key in the file");
        }
    }

    for (const std::string& fingerprint : fingerprints) {
        gpgme_key_t key = nullptr;
        const gpgme_error_t found = gpgme_get_key(context.get(), fingerprint.c_str(), &key, 0);
        // Takes the reference before the checks, so a rejected key is released too.
        std::unique_ptr<_gpgme_key, KeyRelease> held(key);
        if (found != 0 || key == nullptr) {
            throw SealError(
                SealProblem::BadRecipient, fingerprint,
                gpgme_err_code(found) == GPG_ERR_EOF ? "no such key" : ErrorText(found));
        }
        // Named by the key's own fingerprint, never by a subkey's: the
        // operator trusts the key, and gpg chooses its encryption subkey.
        if (key->fpr == nullptr || fingerprint != key->fpr) {
            throw SealError(SealProblem::BadRecipient, fingerprint,
                            "not the fingerprint of a primary key");
        }
        if (const std::optional<std::string> unfit = Unfit(key)) {
            throw SealError(SealProblem::BadRecipient, fingerprint, *unfit);
        }
        keys.push_back(std::move(held));
    }
}

OpenPgpSealer::RemovedFolder::~RemovedFolder() {
    if (!path.empty()) {
        // The overload with an error code is used so that a failed removal does not throw out of a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

std::string OpenPgpSealer::Seal(std::string_view code) const {
    std::vector<gpgme_key_t> recipients;
    for (const auto& key : keys) {
        recipients.push_back(key.get());
    }
    // GPGME reads the array up to a null entry. The pointers are borrowed from the member and stay
    // valid for the call.
    recipients.push_back(nullptr);
    gpgme_data_t made = nullptr;
    // Read where it is: GPGME gets no copy of the code of ours to keep.
    Check(gpgme_data_new_from_mem(&made, code.data(), code.size(), 0), SealProblem::SealFailed,
          kEngine);
    const Data plain(made);
    Check(gpgme_data_new(&made), SealProblem::SealFailed, kEngine);
    Data sealed(made);
    const auto flags = static_cast<gpgme_encrypt_flags_t>(GPGME_ENCRYPT_ALWAYS_TRUST |
                                                          GPGME_ENCRYPT_NO_ENCRYPT_TO);
    Check(gpgme_op_encrypt(context.get(), recipients.data(), flags, plain.get(), sealed.get()),
          SealProblem::SealFailed, kEngine);
    const gpgme_encrypt_result_t result = gpgme_op_encrypt_result(context.get());
    // Names the first rejected recipient. The result belongs to the context and holds only until
    // its next operation.
    if (result != nullptr && result->invalid_recipients != nullptr) {
        throw SealError(SealProblem::SealFailed,
                        result->invalid_recipients->fpr ? result->invalid_recipients->fpr : "",
                        ErrorText(result->invalid_recipients->reason));
    }
    std::size_t size = 0;
    // This call destroys the data object and hands over its memory, so the owner must let go first
    // or the object would be released twice.
    char* text = gpgme_data_release_and_get_mem(sealed.release(), &size);
    if (text == nullptr) {
        throw SealError(SealProblem::SealFailed, kEngine, "no message");
    }
    // Copied by size, as the buffer is not promised to end in a null; GPGME's memory then goes
    // back through its own free function.
    std::string message(text, size);
    gpgme_free(text);
    return message;
}
