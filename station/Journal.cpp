#include "Journal.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <string>

// The entry's code location would name a line of this file, which tells the
// reader of the journal nothing.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace {

// Where the journal listens for native entries.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

class LibsystemdJournal : public Journal {
  public:
    bool Present() override {
        struct stat info {};
        return ::stat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
    }

    int Send(const std::vector<JournalField>& fields) override {
        std::vector<std::string> texts;
        texts.reserve(fields.size());
        std::vector<iovec> parts;
        parts.reserve(fields.size());
        for (const JournalField& field : fields) {
            texts.push_back(field.name + "=" + field.value);
            parts.push_back({texts.back().data(), texts.back().size()});
        }
        return sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
    }
};

}  // namespace

Journal& SystemJournal() {
    static LibsystemdJournal journal;
    return journal;
}
