#pragma once
// The administrative key file: exactly 16 raw bytes, no header or trailer.

#include <array>
#include <cstdint>
#include <string>

using CrKey = std::array<uint8_t, 16>;

// NotFound: nothing by that name. CannotOpen: it is there, but cannot be
// opened (no permission, a socket). ReadFailed: it opened, the read failed.
enum class KeyFileResult { Loaded, NotFound, CannotOpen, ReadFailed, WrongFormat };

// Reads at most 32 bytes in one read; only a regular file of exactly 16 bytes
// fills `key`. Anything else that opens (a FIFO, a device) is a wrong format
// and is never waited on; a folder cannot be read. On any other outcome `key` is left as
// it was. `path` is in the platform's file-name encoding. `error`, when
// given, receives the system's error number of CannotOpen and ReadFailed.
KeyFileResult ReadKeyFile(const std::string& path, CrKey& key, int* error = nullptr);
