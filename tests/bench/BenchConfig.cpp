#include "BenchConfig.h"

#include <filesystem>
#include <stdexcept>

namespace bench {

std::string ConfigDir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(KTBENCH_CONFIG_ROOT) / name;
    if (name.empty() || !std::filesystem::is_directory(dir)) {
        throw std::invalid_argument("no reader configuration folder '" + name + "' in " +
                                    KTBENCH_CONFIG_ROOT);
    }
    return dir.string();
}

std::string TokenSimPath() {
    return KTBENCH_TOKENSIM;
}

}  // namespace bench
