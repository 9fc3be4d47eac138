#pragma once
// What marks every record of one program run: the station that made it, the
// run's random identifier, and the operator's optional batch and assignee.

#include <optional>
#include <string>

struct RunStamp {
    std::string station;
    // 32 lower-case hex digits, drawn once per run.
    std::string runId;
    std::optional<std::string> batch;
    std::optional<std::string> assignee;
};

// A fresh run identifier; `station` empty or absent: the host name.
RunStamp NewRunStamp(const std::optional<std::string>& station = std::nullopt,
                     std::optional<std::string> batch = std::nullopt,
                     std::optional<std::string> assignee = std::nullopt);
