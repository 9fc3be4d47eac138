#include "RunStamp.h"

#include <array>
#include <cstdint>
#include <utility>

#include "HexText.h"
#include "SystemIdentity.h"
#include "SystemRandom.h"

namespace {

// From the system's random source, as every drawn value: libgcrypt's own
// generator gathers entropy on Windows with a notice on standard error when
// the disk statistics are off.
std::string NewRunId() {
    std::array<uint8_t, 16> bytes{};
    FillFromSystemRandom(bytes.data(), bytes.size());
    return HexText(bytes.data(), bytes.size(), HexCase::Lower);
}

}  // namespace

RunStamp NewRunStamp(const std::optional<std::string>& station, std::optional<std::string> batch,
                     std::optional<std::string> assignee) {
    RunStamp stamp;
    if (station && !station->empty()) {
        stamp.station = *station;
    } else {
        stamp.station = HostName();
    }
    stamp.runId = NewRunId();
    stamp.batch = std::move(batch);
    stamp.assignee = std::move(assignee);
    return stamp;
}
