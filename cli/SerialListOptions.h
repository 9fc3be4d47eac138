#pragma once
// --allow-serials and --deny-serials: their files read into the lists a run
// checks each token's serial number against.

#include "InitCommand.h"
#include "SerialList.h"

// Raises CliError: a missing or unreadable file (66), a malformed line (65,
// told by its number; the line itself is never repeated).
SerialLists LoadSerialLists(const InitOptions& options);
