#pragma once
// Times as the records give them and as an operator bounds them: UTC both.

#include <chrono>
#include <optional>
#include <string_view>

using RecordClock = std::chrono::system_clock;
using RecordMillis = std::chrono::time_point<RecordClock, std::chrono::milliseconds>;

// A record's "time" ("2024-05-01T09:30:00.125Z", the fraction optional), or
// nothing when it is not of that form.
std::optional<RecordMillis> ParseRecordTime(std::string_view text);

// A bound given on the command line, in UTC: "YYYY-MM-DD" (midnight),
// "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS", with "T" in place of the space
// and an optional "Z" after it; or nothing when malformed.
std::optional<RecordMillis> ParseTimeBound(std::string_view text);
