#pragma once
// The administrative key file: exactly 16 raw bytes, no header or trailer.

#include <array>
#include <cstdint>
#include <string>

using CrKey = std::array<uint8_t, 16>;

enum class KeyFileResult { Loaded, NotFound, WrongFormat };

// Reads at most 32 bytes in one read; only a regular file of exactly 16 bytes
// fills `key`. Anything else that opens (a FIFO, a device, a folder) is a
// wrong format and is never waited on. On any other outcome `key` is left as
// it was. `path` is in the platform's file-name encoding.
KeyFileResult ReadKeyFile(const std::string& path, CrKey& key);
