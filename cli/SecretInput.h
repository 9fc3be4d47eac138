#pragma once
// The bytes of a secret's source as the platform gives them: a descriptor
// (standard input on Windows) or a file, read to their end into a buffer
// that never grows.

#include <array>
#include <cstddef>
#include <string>

// Far more than any code or password: a source this long is not one.
inline constexpr std::size_t kMaxSecretInput = 4096;
// One byte more than allowed, to tell a source that is too long.
using SecretInputBuffer = std::array<char, kMaxSecretInput + 1>;

// What `fd` holds up to its end or until `buffer` is full; its size. A
// descriptor that is not open, not open for reading or that cannot be read
// raises CliError (missing input) naming `option`, with `buffer` wiped.
std::size_t ReadDescriptorInput(int fd, SecretInputBuffer& buffer, const std::string& option);
// The same from the file at `path`; one that does not exist or cannot be
// opened is missing input too.
std::size_t ReadFileInput(const std::string& path, SecretInputBuffer& buffer,
                          const std::string& option);
