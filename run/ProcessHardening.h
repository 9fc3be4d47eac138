#pragma once
// Keeps other processes of the same user, and core files, away from the
// secrets the program holds: called first thing at start, before any secret is
// read. No Qt.

// Makes the process not dumpable (no core file, no debugger attached by the
// same user, /proc/PID files owned by root) and sets the core file size limit
// to 0, soft and hard. False when a step failed; each is tried regardless.
// Where the platform has neither, there is nothing to do and it returns true.
//
// On Windows: no error report or dump when the program crashes, and the
// process object open to the user's other processes for waiting, ending and
// querying only. A step the system answers "not implemented" (Wine) counts
// as nothing to do.
bool HardenProcess();
