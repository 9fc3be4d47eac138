#pragma once

#include <cstdint>
#include <vector>

namespace tokensim {

using Bytes = std::vector<std::uint8_t>;

}  // namespace tokensim
