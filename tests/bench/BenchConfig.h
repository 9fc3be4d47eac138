#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A slot of a vpcd channel as pcscd names it, and the TCP port on which vpcd waits for the
// card of that slot. Each channel (one CHANNELID in a reader configuration) gives two slots on
// consecutive ports, named "<FRIENDLYNAME> 00 00" and "<FRIENDLYNAME> 00 01".
struct VirtualReader {
    const char* name;
    std::uint16_t port;
};

// readers-one: the channel 0x8C7B, FRIENDLYNAME "Virtual PCD".
inline constexpr VirtualReader kReaderA0{"Virtual PCD 00 00", 35963};
inline constexpr VirtualReader kReaderA1{"Virtual PCD 00 01", 35964};
// readers-two: the same two readers, then the channel 0x8C7D, FRIENDLYNAME "Virtual PCD B"
// (in this order on every file system).
inline constexpr VirtualReader kReaderB0{"Virtual PCD B 00 00", 35965};
inline constexpr VirtualReader kReaderB1{"Virtual PCD B 00 01", 35966};

inline constexpr const char* kReadersOne = "readers-one";
inline constexpr const char* kReadersTwo = "readers-two";
// readers-sixteen: as many readers as pcscd serves, eight channels from 0x8C7B on; the first four
// readers as in readers-two, then "Virtual PCD C 00 00" to "Virtual PCD H 00 01".
inline constexpr const char* kReadersSixteen = "readers-sixteen";
inline constexpr std::size_t kSixteen = 16;

// The readers of readers-sixteen in the service's order.
const std::array<VirtualReader, kSixteen>& SixteenReaders();

// Absolute path of a reader configuration folder of the bench (kReadersOne, kReadersTwo), as
// the build wrote it from tests/bench/<name>/vpcd.in. Throws std::invalid_argument when there
// is no such folder.
std::string ConfigDir(const std::string& name);

// The token simulator executable of this build.
std::string TokenSimPath();

}  // namespace bench
