#include "RunStamp.h"

#include <unistd.h>

#include <array>
#include <utility>

#include "Gcrypt.h"

RunStamp NewRunStamp(const std::optional<std::string>& station, std::optional<std::string> batch,
                     std::optional<std::string> assignee) {
    RunStamp stamp;
    if (station && !station->empty()) {
        stamp.station = *station;
    } else {
        std::array<char, 256> host{};
        if (::gethostname(host.data(), host.size() - 1) == 0) {
            stamp.station = host.data();
        }
    }
    stamp.runId = RandomHex(16);
    stamp.batch = std::move(batch);
    stamp.assignee = std::move(assignee);
    return stamp;
}
