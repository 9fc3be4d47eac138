#include "InventorySources.h"

#include <systemd/sd-journal.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ExitStatus.h"
#include "Record.h"
#include "Translation.h"

namespace {

constexpr std::string_view kJournalPrefix = "journal:";
constexpr std::string_view kFieldPrefix = "KTINIT_";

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
    if (!file || std::filesystem::is_directory(path)) {
        throw CliError(ExitStatus::NoInput,
                       TrFormat("%s: cannot be read: %s", {path, std::strerror(errno)}));
    }
    SourceRecords read;
    std::string text;
    for (std::size_t number = 1; std::getline(file, text); ++number) {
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
    if (file.bad()) {
        throw CliError(ExitStatus::NoInput,
                       TrFormat("%s: cannot be read: %s", {path, std::strerror(errno)}));
    }
    return read;
}

struct JournalClose {
    void operator()(sd_journal* journal) const { sd_journal_close(journal); }
};
using JournalHandle = std::unique_ptr<sd_journal, JournalClose>;

JournalHandle OpenJournal(const std::string& source, const std::string& folder) {
    sd_journal* journal = nullptr;
    int error = 0;
    if (folder.empty()) {
        error = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    } else if (!std::filesystem::is_directory(folder)) {
        error = -ENOENT;
    } else {
        error = sd_journal_open_directory(&journal, folder.c_str(), 0);
    }
    if (error < 0) {
        throw CliError(ExitStatus::NoInput,
                       TrFormat("%s: cannot be read: %s", {source, std::strerror(-error)}));
    }
    return JournalHandle(journal);
}

SourceRecords ReadJournal(const std::string& source, const std::string& folder) {
    const JournalHandle journal = OpenJournal(source, folder);
    // Whole fields, however long.
    sd_journal_set_data_threshold(journal.get(), 0);
    const std::string match = std::string("MESSAGE_ID=") + kAuditMessageId;
    sd_journal_add_match(journal.get(), match.data(), match.size());
    SourceRecords read;
    int step = 0;
    while ((step = sd_journal_next(journal.get())) > 0) {
        std::map<std::string, std::string> keys;
        const void* data = nullptr;
        std::size_t size = 0;
        while (sd_journal_enumerate_data(journal.get(), &data, &size) > 0) {
            const std::string_view field(static_cast<const char*>(data), size);
            const std::size_t equals = field.find('=');
            if (equals == std::string_view::npos || !field.starts_with(kFieldPrefix)) {
                continue;
            }
            std::string key(field.substr(kFieldPrefix.size(), equals - kFieldPrefix.size()));
            for (char& c : key) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            keys[key] = std::string(field.substr(equals + 1));
        }
        if (auto record = InventoryRecordOf(keys)) {
            read.records.push_back(std::move(*record));
        }
    }
    if (step < 0) {
        throw CliError(ExitStatus::NoInput,
                       TrFormat("%s: cannot be read: %s", {source, std::strerror(-step)}));
    }
    return read;
}

}  // namespace

SourceRecords ReadInventorySource(const std::string& source) {
    if (source.starts_with(kJournalPrefix)) {
        return ReadJournal(source, source.substr(kJournalPrefix.size()));
    }
    return ReadAuditFile(source);
}
