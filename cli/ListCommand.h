#pragma once
// ktinit-cli list: one line per reader, what it holds and, for a recognized
// token, its serial number. Writes nothing to any card.

#include "WinPCSC.h"

struct ListOptions {
    bool json = false;
};

// Raises CliError when there is no PC/SC service.
int RunList(const ListOptions& options, pcsc::WinPCSC& api = pcsc::RealPCSC());
