#pragma once
// ktinit-cli audit inventory: one line per serial number over the records of
// audit files and journals, with a flag for a token initialized more than
// once or at more than one station. Touches no reader.

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct InventoryOptions {
    std::vector<std::string> sources;
    bool json = false;
    std::optional<std::string> since;
    std::optional<std::string> until;
};

// The subcommand `inventory` under `audit`, parsed into `options`; its exit
// status joins the program's table in `app`'s footer.
CLI::App* AddInventoryCommand(CLI::App& app, CLI::App& audit, InventoryOptions& options);

// 0, 82 when a serial is flagged; 66 for a source that cannot be read, 74
// when standard output fails.
int RunInventory(const InventoryOptions& options);
