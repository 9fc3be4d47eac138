/*
 * Gives tests the bench's reader folders, virtual readers and simulator path, with the paths
 * coming from macros set at build time.
 */
#include "BenchConfig.h"

#include <filesystem>
#include <stdexcept>

namespace bench {

std::string ConfigDir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(KTBENCH_CONFIG_ROOT) / name;
    // An empty name would leave the root folder itself, which does exist, so it is refused
    // separately.
    if (name.empty() || !std::filesystem::is_directory(dir)) {
        throw std::invalid_argument("no reader configuration folder '" + name + "' in " +
                                    KTBENCH_CONFIG_ROOT);
    }
    return dir.string();
}

const std::array<VirtualReader, kSixteen>& SixteenReaders() {
    static const std::array<std::string, kSixteen> names = [] {
        std::array<std::string, kSixteen> all;
        const std::string letters = " BCDEFGH";
        for (std::size_t i = 0; i < kSixteen; ++i) {
            // Two slots share a letter: i = 5 takes letters[2], giving "Virtual PCD C 00 01" on
            // port 35963 + 5 = 35968.
            const char letter = letters[i / 2];
            all[i] = std::string("Virtual PCD") + (letter == ' ' ? "" : std::string(" ") + letter) +
                     (i % 2 == 0 ? " 00 00" : " 00 01");
        }
        return all;
    }();
    // These hold pointers into names, which must therefore be static too.
    static const std::array<VirtualReader, kSixteen> readers = [] {
        std::array<VirtualReader, kSixteen> all{};
        for (std::size_t i = 0; i < kSixteen; ++i) {
            all[i] = {names[i].c_str(), static_cast<std::uint16_t>(kReaderA0.port + i)};
        }
        return all;
    }();
    return readers;
}

std::string TokenSimPath() {
    return KTBENCH_TOKENSIM;
}

}  // namespace bench
