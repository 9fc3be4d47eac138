#pragma once

#include <cstdint>
#include <string>

#include "Bytes.h"

namespace tokensim {

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    Bytes atr;
    bool startInserted = true;
};

// Throws std::invalid_argument with a message fit for the user on a bad command line.
Options ParseOptions(int argc, const char* const* argv);

std::string Usage();

}  // namespace tokensim
