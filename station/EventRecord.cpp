/*
 * Maps a record's named journal fields onto the fixed positions of an event's insertion strings.
 * The field order is both the list of accepted names and the source of each index, while the
 * priority sets the event's type instead of taking a position.
 */
#include "EventRecord.h"

#include <algorithm>
#include <charconv>

const std::vector<std::string>& EventFieldOrder() {
    // Appended to, never reordered: readers of the log know the fields by
    // their index. The message file names them in the same order.
    static const std::vector<std::string> order = {
        "MESSAGE",
        "KTINIT_SCHEMA",
        "KTINIT_TIME",
        "KTINIT_READER",
        "KTINIT_MODEL",
        "KTINIT_SERIAL",
        "KTINIT_OUTCOME",
        "KTINIT_ERROR",
        "KTINIT_ERROR_CODE",
        "KTINIT_PIN_TRIES",
        "KTINIT_LABEL",
        "KTINIT_DURATION_MS",
        "KTINIT_UNBLOCK_CODE_SEALED",
        "KTINIT_ADMIN_KEY_CHECK",
        "KTINIT_ADMIN_MASTER_CHECK",
        "KTINIT_STATION",
        "KTINIT_RUN_ID",
        "KTINIT_SEQ",
        "KTINIT_PREV",
        "KTINIT_BATCH",
        "KTINIT_ASSIGNEE",
        "KTINIT_USER",
        "KTINIT_HOST",
        "MESSAGE_ID",
    };
    return order;
}

EventReport EventReportOf(const std::vector<JournalField>& fields) {
    EventReport report;
    const std::vector<std::string>& order = EventFieldOrder();
    // Every position exists before any field is placed, so a missing field cannot shift the ones
    // after it.
    report.strings.resize(order.size());
    for (const JournalField& field : fields) {
        if (field.name == "PRIORITY") {
            // from_chars leaves 6 in place when the value is no number, so such a record is
            // reported as information.
            int priority = 6;
            std::from_chars(field.value.data(), field.value.data() + field.value.size(), priority);
            report.type = priority <= 3   ? EventType::Error
                          : priority == 4 ? EventType::Warning
                                          : EventType::Information;
            continue;
        }
        // The index is the insertion string's number less one: KTINIT_SERIAL is found at 5 and
        // becomes %6. A name not in the order is dropped, and a repeated name keeps its last
        // value.
        const auto at = std::find(order.begin(), order.end(), field.name);
        if (at != order.end()) {
            report.strings[static_cast<std::size_t>(at - order.begin())] = field.value;
        }
    }
    return report;
}
