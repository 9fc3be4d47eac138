/*
 * Turns the text of --admin-master into a shared, read-only master key. The source is read whole,
 * decoded into a local key and passed to AdminMaster, while the plain copies held here are wiped
 * on the way. Bad input and a failing system are reported with different exit statuses.
 */
#include "AdminMasterSource.h"

#include <span>

#include "ExitStatus.h"
#include "ScopedWipe.h"
#include "SecretSource.h"
#include "SystemRandom.h"
#include "Translation.h"
#include "Wipe.h"

namespace {

constexpr const char* kMasterName = TrMark("The administrative master key");
constexpr char kOption[] = "--admin-master";

}  // namespace

std::shared_ptr<const AdminMaster> ReadAdminMaster(const std::string& sourceText) {
    // A key is not typed: no prompt. Not repeated: the master itself may
    // stand there, given in place of its source.
    if (!sourceText.starts_with("fd:") && !sourceText.starts_with("file:")) {
        throw CliError(ExitStatus::Usage,
                       Tr("Unknown source for --admin-master: fd:N or file:PATH is needed"));
    }
    const SecretSource source = ParseCodeSource(sourceText, false, kOption);
    std::string bytes = ReadWholeSource(source, Tr(kMasterName));
    CrKey master{};
    // Set up before the key is filled in, so the local copy is cleared on the throwing paths as
    // well as on return.
    const ScopedWipe wipeMaster(master.data(), master.size());
    const bool parsed = ParseAdminMaster(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), master);
    // Wiped before the result is tested, because the failure branch throws.
    SecureWipe(bytes);
    if (!parsed) {
        throw CliError(ExitStatus::BadInput,
                       TrFormat("%s from %s must be exactly 16 bytes, or 32 hexadecimal digits",
                                {Tr(kMasterName), kOption}));
    }
    try {
        return std::make_shared<const AdminMaster>(master);
    } catch (const SystemRandomError&) {
        throw CliError(ExitStatus::Unavailable, Tr("The system gave no random numbers"));
    } catch (const KeyDerivationError& error) {
        throw CliError(ExitStatus::Unavailable, error.what());
    }
}
