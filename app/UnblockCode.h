#pragma once
// The random 8-digit unblock code proposed to the operator.

#include <cstdint>
#include <random>
#include <string>

// The processor's time-stamp counter, or a fast system tick count where there
// is none.
uint64_t ReadTimeStampCounter();

// The process-wide generator, seeded from the clock at window creation and
// again before each run's card work.
std::mt19937& ProcessRandom();
void SeedProcessRandom();

// 8 decimal digits, leading zeros kept: ((t << 18) ^ (t >> 8)) & 0x03FFFFFF
// plus a draw below 32891137, so the value never exceeds 99999999.
std::string GenerateUnblockCode(uint32_t timeStamp, std::mt19937& random);
std::string GenerateUnblockCode();
