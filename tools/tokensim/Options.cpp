#include "Options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "Atr.h"

namespace tokensim {

namespace {

std::uint16_t ParsePort(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value == 0 || value > 65535) {
        throw std::invalid_argument("--port needs a number from 1 to 65535, not '" +
                                    std::string(text) + "'");
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string Usage() {
    return "usage: tokensim --port N [--host 127.0.0.1] --atr kt521|kt522|HEX [--removed]\n"
           "  control on standard input, one command a line: insert, remove, quit\n";
}

Options ParseOptions(int argc, const char* const* argv) {
    Options options;
    bool haveAtr = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                throw std::invalid_argument(std::string(argument) + " needs a value");
            }
            return argv[++i];
        };
        if (argument == "--port") {
            options.port = ParsePort(value());
        } else if (argument == "--host") {
            options.host = value();
        } else if (argument == "--atr") {
            const std::string_view text = value();
            try {
                options.atr = AtrFromArgument(text);
            } catch (const std::invalid_argument& error) {
                throw std::invalid_argument("--atr " + std::string(text) + ": " + error.what());
            }
            haveAtr = true;
        } else if (argument == "--removed") {
            options.startInserted = false;
        } else {
            throw std::invalid_argument("unknown argument '" + std::string(argument) + "'");
        }
    }
    if (options.port == 0) {
        throw std::invalid_argument("--port is required");
    }
    if (!haveAtr) {
        throw std::invalid_argument("--atr is required");
    }
    return options;
}

}  // namespace tokensim
