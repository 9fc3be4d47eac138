#pragma once
// One view over the token records of many stations: one line per serial
// number with its latest outcome, and a flag for a serial initialized more
// than once or at more than one station.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RecordTime.h"

// What the inventory keeps of one token record, from an audit file's line or
// a journal entry alike.
struct InventoryRecord {
    std::string serial;
    std::string outcome;
    // The record's `station`; a record made before stations were named gives
    // its `host`.
    std::string station;
    std::string time;
    RecordMillis when;
    std::string user;
    std::string reader;
    std::optional<std::string> batch;
    std::optional<std::string> assignee;
};

// A record from its keys and their values as text (an audit line's JSON
// object, or the KTINIT_ fields of a journal entry lower-cased). Nothing for
// a record without a serial number, outcome or well-formed time.
std::optional<InventoryRecord> InventoryRecordOf(const std::map<std::string, std::string>& keys);

struct InventoryLine {
    // The serial's latest record.
    InventoryRecord latest;
    // Records with the outcome "initialized".
    int initialized = 0;
    // Every station that initialized the token, fully or partly, in order.
    std::vector<std::string> stations;
    bool flagged = false;
};

struct TimeBounds {
    // Records at or after `since`, and before `until`.
    std::optional<RecordMillis> since;
    std::optional<RecordMillis> until;
};

// One line per serial, in serial order. The same record read from two
// sources (an audit file and the journal it also went to) counts once.
std::vector<InventoryLine> BuildInventory(std::vector<InventoryRecord> records,
                                          const TimeBounds& bounds);

// One line each, ended by "\n".
std::string InventoryJsonLine(const InventoryLine& line);
std::string InventoryHumanLine(const InventoryLine& line);
