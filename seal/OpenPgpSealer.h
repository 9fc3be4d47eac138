#pragma once
// Sealing with OpenPGP through GPGME: one message to every named key. A key
// is named by its full fingerprint, which stands for the operator's trust in
// it: it is encrypted to with GPGME's always-trust, and only to the keys
// named (no encrypt-to of a configuration file is added).

#include <gpgme.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class OpenPgpSealer {
  public:
    // The keys from the user's keyring, or from `keyring` (a file of public
    // keys, binary or armored) imported into a private home of this sealer's.
    // Raises SealError: Unavailable without an OpenPGP engine, MissingFile
    // for a keyring that cannot be read, BadRecipient for a key that is not
    // there, expired, revoked, disabled, invalid or cannot encrypt.
    OpenPgpSealer(const std::vector<std::string>& fingerprints,
                  const std::optional<std::string>& keyring);
    OpenPgpSealer(const OpenPgpSealer&) = delete;
    OpenPgpSealer& operator=(const OpenPgpSealer&) = delete;

    // The armored message. Raises SealError (SealFailed).
    std::string Seal(std::string_view code) const;

  private:
    struct ContextRelease {
        void operator()(gpgme_ctx_t context) const { gpgme_release(context); }
    };
    struct KeyRelease {
        void operator()(gpgme_key_t key) const { gpgme_key_unref(key); }
    };

    // A folder removed with what it holds when it goes, also when the
    // sealer's making fails.
    struct RemovedFolder {
        RemovedFolder() = default;
        RemovedFolder(const RemovedFolder&) = delete;
        RemovedFolder& operator=(const RemovedFolder&) = delete;
        ~RemovedFolder();
        std::filesystem::path path;
    };

    // The private home of a keyring file; empty for the user's. Before the
    // context: gone after it.
    RemovedFolder home;
    std::unique_ptr<gpgme_context, ContextRelease> context;
    std::vector<std::unique_ptr<_gpgme_key, KeyRelease>> keys;
};
