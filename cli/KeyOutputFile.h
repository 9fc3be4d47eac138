#pragma once
// The file derive-key writes a key to: new, only its owner's, synced before
// the command reports success, and removed when the write failed.

#include <string>

// Creates `path` for writing, only the user's; a name that exists (a link
// too) is never written through. Its descriptor; raises CliError (cannot
// create) naming the system's reason.
int CreateKeyOutputFile(const std::string& path);
// Flushes what was written to `fd` to the disk: 0 or an errno.
int SyncKeyOutputFile(int fd);
// Removes `path`: what stands in it may be part of a key.
void RemoveKeyOutputFile(const std::string& path);
