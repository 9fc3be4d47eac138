#pragma once
// A token record as the Windows event log takes it: the event's type by the
// record's journal priority, the event's id in the message file
// (EventMessages.mc), and the record's fields as the insertion strings in a
// fixed order, so that a reader of the log (Get-WinEvent's Properties) finds
// each field at the same index in every event. A field the record leaves out
// is an empty string.

#include <cstdint>
#include <string>
#include <vector>

#include "Record.h"

enum class EventType { Error, Warning, Information };

// The message of a token record, KTINIT_TOKEN_RECORD in EventMessages.mc.
inline constexpr uint32_t kTokenRecordEventId = 1;

// The journal fields in the order of the insertion strings (%1 is the
// first): the human line, then the record's keys and the audit's user and
// host.
const std::vector<std::string>& EventFieldOrder();

struct EventReport {
    EventType type = EventType::Information;
    uint32_t id = kTokenRecordEventId;
    std::vector<std::string> strings;
};

// From a record's journal fields (JournalFields): PRIORITY 3 or less is an
// error, 4 a warning, anything else information.
EventReport EventReportOf(const std::vector<JournalField>& fields);
