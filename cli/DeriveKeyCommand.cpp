/*
 * Derives one token's key from the master and its serial and model, then writes the key or its
 * check value as a hex line to standard output or a new file. RunDeriveKey checks the options
 * first, then reads the master, builds the whole text in memory, and only then creates the file.
 * Failures leave as CliError carrying the exit status.
 */
#include "DeriveKeyCommand.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

#include "AdminMasterSource.h"
#include "ExitStatus.h"
#include "FileDescriptor.h"
#include "HexText.h"
#include "KeyOutputFile.h"
#include "Record.h"
#include "ScopedWipe.h"
#include "TokenRecognition.h"
#include "Translation.h"
#include "Wipe.h"
#include "WriteAll.h"

namespace {

constexpr std::string_view kFilePrefix = "file:";

// Of a text IsSerialText took.
Serial SerialOf(const std::string& text) {
    Serial serial{};
    DecodeHex(text, serial);
    return serial;
}

// What is written: the key or its check value, as hex, and a newline.
std::string OutputText(const AdminMaster& master, int32_t model, const Serial& serial, bool check) {
    CrKey key = master.DeriveKey(model, serial);
    // Clears the key on both returns and on an exception; the hex text passes to the caller, who
    // wipes it.
    const ScopedWipe wipe(key.data(), key.size());
    if (check) {
        const KeyCheck value = KeyCheckValue(key);
        return HexUpper(value.data(), value.size()) + "\n";
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Reserved first and filled in place: no growth leaves a copy behind.
    text.reserve(2 * key.size() + 1);
    // High half first: 0x3A becomes "3", then "A".
    for (const uint8_t byte : key) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    text += '\n';
    return text;
}

}  // namespace

bool IsSerialText(const std::string& text) {
    Serial serial{};
    return DecodeHex(text, serial);
}

int RunDeriveKey(const DeriveKeyOptions& options) {
    if (options.adminMaster.empty()) {
        throw CliError(ExitStatus::Usage,
                       TrFormat("The option %s cannot be empty", {"--admin-master"}));
    }
    // "file:" alone has the prefix's five characters and no path, so it is refused too.
    if (options.output && (!options.output->starts_with(kFilePrefix) ||
                           options.output->size() == kFilePrefix.size())) {
        throw CliError(ExitStatus::Usage, Tr("--output: file:PATH is needed"));
    }
    // Any text but "KT-521" counts as KT-522, so the model must be validated before this call.
    const int32_t model = options.model == "KT-521" ? kSubtype521 : kSubtype522;
    const Serial serial = SerialOf(options.serial);
    const std::shared_ptr<const AdminMaster> master = ReadAdminMaster(options.adminMaster);
    std::string text;
    try {
        text = OutputText(*master, model, serial, options.check);
    } catch (const KeyDerivationError& error) {
        throw CliError(ExitStatus::Unavailable, error.what());
    }
    // Declared after the text, so it wipes while the buffer still exists, including when a write
    // error throws.
    const ScopedWipe wipe(text.data(), text.capacity());
    if (!options.output) {
        if (const int error = WriteAll(STDOUT_FILENO, text); error != 0) {
            throw CliError(
                ExitStatus::RecordFailed,
                TrFormat("Writing to standard output failed: %s", {std::strerror(error)}));
        }
        return 0;
    }
    const std::string path = options.output->substr(kFilePrefix.size());
    const FileDescriptor file(CreateKeyOutputFile(path));
    int error = WriteAll(file.Get(), text);
    // Synced only after a full write, so the first error is the one reported.
    if (error == 0) {
        error = SyncKeyOutputFile(file.Get());
    }
    if (error != 0) {
        // A failed write or sync leaves no partial key file under this path.
        RemoveKeyOutputFile(path);
        throw CliError(ExitStatus::RecordFailed,
                       TrFormat("Writing the output file failed: %s", {std::strerror(error)}));
    }
    return 0;
}
