#pragma once
// --admin-master: the master of the per-token administrative keys, read from
// its source (fd:N or file:PATH) and held masked from then on.

#include <memory>
#include <string>

#include "AdminMaster.h"

// Raises CliError: a source other than fd:N or file:PATH is usage (64);
// anything but 16 bytes or 32 hex digits (and a final newline) is bad input
// (65); a missing or unreadable source is missing input (66). What was read
// is wiped.
std::shared_ptr<const AdminMaster> ReadAdminMaster(const std::string& sourceText);
