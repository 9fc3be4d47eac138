// The rest of the station layer's Windows forms: the user and host the
// records carry, the journal that cannot be read, sealing that is refused
// before any card, the records' time and the Smart Card service's text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "AuditJournal.h"
#include "ExitStatus.h"
#include "Record.h"
#include "SealError.h"
#include "Sealer.h"
#include "SystemIdentity.h"

namespace {

TEST(PlatformWindowsTest, UserAndHostAreNamed) {
    EXPECT_FALSE(CurrentUserName().empty());
    EXPECT_FALSE(HostName().empty());
}

TEST(PlatformWindowsTest, ReadingTheJournalIsRefusedForTheAuditFiles) {
    for (const std::string folder : {"", "C:\\records"}) {
        try {
            ReadAuditJournal(folder);
            ADD_FAILURE() << "read journal:" << folder;
        } catch (const CliError& error) {
            EXPECT_EQ(error.Status(), ExitStatus::Unavailable);
            EXPECT_EQ(std::string(error.what()),
                      "journal:" + folder +
                          ": reading the journal is not available on Windows; give the audit "
                          "files");
        }
    }
}

TEST(PlatformWindowsTest, SealingIsRefusedWhateverTheKeepers) {
    const std::vector<std::string> keepers = {
        "age:age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p"};
    try {
        Sealer sealer(keepers, std::nullopt);
        ADD_FAILURE() << "a sealer was made";
    } catch (const SealError& error) {
        EXPECT_EQ(error.Problem(), SealProblem::NotBuiltIn);
    }
}

TEST(PlatformWindowsTest, RecordTimeIsUtcToTheMillisecond) {
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1714555800125));
    EXPECT_EQ(IsoTimeUtc(time), "2024-05-01T09:30:00.125Z");
}

}  // namespace
