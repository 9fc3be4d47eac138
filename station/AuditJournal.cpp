/*
 * Gathers the audit entries of a systemd journal as maps from field name to value. A journal is
 * opened, narrowed by a match on the message ID, then walked by two nested loops, one over entries
 * and one over the fields of the current entry. A failure to open or to step throws, so the
 * entries gathered before it are not returned.
 */
#include "AuditJournal.h"

#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "ExitStatus.h"
#include "Record.h"
#include "Translation.h"

namespace {

constexpr std::string_view kFieldPrefix = "KTINIT_";

struct JournalClose {
    void operator()(sd_journal* journal) const { sd_journal_close(journal); }
};
using JournalHandle = std::unique_ptr<sd_journal, JournalClose>;

[[noreturn]] void Unreadable(const std::string& folder, int error) {
    throw CliError(ExitStatus::NoInput, TrFormat("the journal %s cannot be read: %s",
                                                 {"journal:" + folder, std::strerror(error)}));
}

JournalHandle OpenJournal(const std::string& folder) {
    sd_journal* journal = nullptr;
    int error = 0;
    if (folder.empty()) {
        error = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    } else if (!std::filesystem::is_directory(folder)) {
        // Negative like sd-journal's own results, so that the one check below reports it too.
        error = -ENOENT;
    } else {
        error = sd_journal_open_directory(&journal, folder.c_str(), 0);
    }
    if (error < 0) {
        Unreadable(folder, -error);
    }
    return JournalHandle(journal);
}

}  // namespace

std::vector<AuditJournalEntry> ReadAuditJournal(const std::string& folder) {
    const JournalHandle journal = OpenJournal(folder);
    // Zero lifts the library's size limit on field data, which could otherwise cut long values
    // short.
    sd_journal_set_data_threshold(journal.get(), 0);
    const std::string match = std::string("MESSAGE_ID=") + kAuditMessageId;
    sd_journal_add_match(journal.get(), match.data(), match.size());
    std::vector<AuditJournalEntry> records;
    int step = 0;
    while ((step = sd_journal_next(journal.get())) > 0) {
        AuditJournalEntry& fields = records.emplace_back();
        const void* data = nullptr;
        std::size_t size = 0;
        while (sd_journal_enumerate_data(journal.get(), &data, &size) > 0) {
            // The bytes belong to the journal and last only until the next read from it, so name
            // and value are copied out below.
            const std::string_view field(static_cast<const char*>(data), size);
            const std::size_t equals = field.find('=');
            // Only the first '=' splits: KTINIT_X=a=b gives the value a=b.
            if (equals != std::string_view::npos && field.starts_with(kFieldPrefix)) {
                fields[std::string(field.substr(0, equals))] =
                    std::string(field.substr(equals + 1));
            }
        }
    }
    if (step < 0) {
        Unreadable(folder, -step);
    }
    return records;
}
