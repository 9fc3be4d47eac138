/*
 * Reads token records from an audit file or a journal, chosen by the source's prefix, and brings
 * both to the same lower-case keys so that InventoryRecordOf can judge them alike. Unusable audit
 * lines are collected by position, while unusable journal entries are passed over.
 */
#include "InventorySources.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "AuditJournal.h"
#include "ExitStatus.h"
#include "Record.h"
#include "Translation.h"

namespace {

constexpr std::string_view kJournalPrefix = "journal:";
constexpr std::string_view kFieldPrefix = "KTINIT_";

// Null values are left out, so they look the same as absent keys later on. Other values that are
// no strings become their JSON text: the number 7 turns into "7".
std::map<std::string, std::string> KeysOf(const nlohmann::json& object) {
    std::map<std::string, std::string> keys;
    for (const auto& [key, value] : object.items()) {
        if (value.is_string()) {
            keys[key] = value.get<std::string>();
        } else if (!value.is_null()) {
            keys[key] = value.dump();
        }
    }
    return keys;
}

SourceRecords ReadAuditFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // On some platforms a directory opens as a stream without error, so it is tested for
    // separately.
    if (!file || std::filesystem::is_directory(path)) {
        throw CliError(ExitStatus::NoInput,
                       TrFormat("%s: cannot be read: %s", {path, std::strerror(errno)}));
    }
    SourceRecords read;
    std::string text;
    // The number advances on `continue` too, so it stays the line's true position in the file.
    for (std::size_t number = 1; std::getline(file, text); ++number) {
        // With exceptions off, malformed text gives a discarded value that is no object, and the
        // line ends up in `skipped`.
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        // The record of a token whose serial number was never read belongs to
        // no line of the view.
        if (line.is_object() && line.contains("serial") && line["serial"].is_null()) {
            continue;
        }
        std::optional<InventoryRecord> record;
        if (line.is_object()) {
            record = InventoryRecordOf(KeysOf(line));
        }
        if (record) {
            read.records.push_back(std::move(*record));
        } else {
            read.skipped.push_back(path + ":" + std::to_string(number));
        }
    }
    // getline stops the same way at the end of the file and on a read error; only bad() tells them
    // apart, so a partial read is not returned as complete.
    if (file.bad()) {
        throw CliError(ExitStatus::NoInput,
                       TrFormat("%s: cannot be read: %s", {path, std::strerror(errno)}));
    }
    return read;
}

SourceRecords ReadJournal(const std::string& folder) {
    SourceRecords read;
    for (const AuditJournalEntry& fields : ReadAuditJournal(folder)) {
        std::map<std::string, std::string> keys;
        for (const auto& [name, value] : fields) {
            // Drops the prefix and lowers the rest, so KTINIT_SERIAL becomes "serial", the key an
            // audit line uses.
            std::string key = name.substr(kFieldPrefix.size());
            for (char& c : key) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            keys[key] = value;
        }
        if (auto record = InventoryRecordOf(keys)) {
            read.records.push_back(std::move(*record));
        }
    }
    return read;
}

}  // namespace

SourceRecords ReadInventorySource(const std::string& source) {
    // The prefix wins over any file name: a file whose name starts with "journal:" needs a path
    // such as "./journal:x" to be read as an audit file.
    if (source.starts_with(kJournalPrefix)) {
        return ReadJournal(source.substr(kJournalPrefix.size()));
    }
    return ReadAuditFile(source);
}
