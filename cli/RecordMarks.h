#pragma once
// init's --station, --batch and --assignee: what marks every record of the
// run, none of it secret.

#include "InitCommand.h"

namespace CLI {
class App;
}

void AddRecordMarks(CLI::App& init, InitOptions& options);
