// A token record as the Windows event log takes it, made from the same
// journal fields on every platform: each field in its fixed slot (a reader
// of the log finds it by index), none left without one, and the event type
// by the record's priority.
#include "EventRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Every optional part of a record set, so that every key it can have is a
// journal field.
TokenRecord Full(RecordOutcome outcome) {
    TokenRecord record;
    record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714555800125));
    record.reader = "Зчитувач 1";
    record.model = 522;
    record.serial = Serial{0x05, 0x22, 0, 0, 0, 1, 0xAB, 0xCD};
    record.outcome = outcome;
    record.error = "the card answered 6A82";
    record.errorCode = "6A82";
    record.pinTries = 7;
    record.label = "Підпис";
    record.durationMs = 1834;
    record.sealedCode = SealedCode{"-----BEGIN AGE-----", "-----BEGIN PGP-----", {"age age1x"}};
    record.adminKeyCheck = "A1B2C3";
    record.adminMasterCheck = "D4E5F6";
    record.station = "station-3";
    record.runId = "5f1c0e8a9b7d4c3e2a1f0e9d8c7b6a59";
    record.seq = 12;
    record.prev = "9a4c";
    record.batch = "2026-12";
    record.assignee = "Олена";
    return record;
}

TEST(EventRecordTest, EveryFieldOfARecordHasItsSlot) {
    const std::vector<JournalField> fields =
        JournalFields(Full(RecordOutcome::Initialized), {"оператор", "host-1"});
    const EventReport report = EventReportOf(fields);
    const std::vector<std::string>& order = EventFieldOrder();
    ASSERT_EQ(report.strings.size(), order.size());
    EXPECT_EQ(report.id, kTokenRecordEventId);
    for (const JournalField& field : fields) {
        if (field.name == "PRIORITY" || field.name == "SYSLOG_IDENTIFIER") {
            continue;
        }
        const auto slot = std::find(order.begin(), order.end(), field.name);
        ASSERT_NE(slot, order.end()) << field.name << " has no insertion string";
        EXPECT_EQ(report.strings[static_cast<std::size_t>(slot - order.begin())], field.value)
            << field.name;
    }
    EXPECT_EQ(report.strings[0].rfind("Зчитувач 1: ", 0), 0u) << "the human line first";
}

TEST(EventRecordTest, TypeFollowsThePriority) {
    const struct {
        RecordOutcome outcome;
        EventType type;
    } cases[] = {
        {RecordOutcome::PartlyInitialized, EventType::Error},
        {RecordOutcome::Failed, EventType::Warning},
        {RecordOutcome::Refused, EventType::Information},
        {RecordOutcome::Skipped, EventType::Information},
        {RecordOutcome::Initialized, EventType::Information},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EventReportOf(JournalFields(Full(c.outcome), {})).type, c.type)
            << static_cast<int>(c.outcome);
    }
}

}  // namespace
