#pragma once
// What a piece of code leaves on its stack: it runs on a thread of its own
// whose stack is a fresh, zeroed mapping the test owns, and once the thread
// has ended the test reads that whole mapping. A secret found there is a copy
// some frame left behind unwiped. Linux only, and not under the sanitizers
// (AddressSanitizer moves frames off the thread's stack).

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace freshstack {

// The stack's bytes after `work` ran on it; an exception `work` raised is
// raised again here.
std::vector<uint8_t> StackAfter(const std::function<void()>& work);

// Whether `bytes` hold `secret` anywhere.
bool Holds(std::span<const uint8_t> bytes, std::span<const uint8_t> secret);

}  // namespace freshstack
