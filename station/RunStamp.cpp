#include "RunStamp.h"

#include <utility>

#include "Gcrypt.h"
#include "SystemIdentity.h"

RunStamp NewRunStamp(const std::optional<std::string>& station, std::optional<std::string> batch,
                     std::optional<std::string> assignee) {
    RunStamp stamp;
    if (station && !station->empty()) {
        stamp.station = *station;
    } else {
        stamp.station = HostName();
    }
    stamp.runId = RandomHex(16);
    stamp.batch = std::move(batch);
    stamp.assignee = std::move(assignee);
    return stamp;
}
