#pragma once
// The values of init's options as given, before anything is opened or read.

#include "InitCommand.h"

// Raises CliError (usage) naming the first option that takes a path, a
// source or a reader name and was given an empty value: what a script's
// unset variable gives, never taken as the option left out. An empty
// --label is a label like any other.
void RefuseEmptyValues(const InitOptions& options);
