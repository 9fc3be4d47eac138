/*
 * Turns the command line into an Options value or throws with a message for the user. ParseOptions
 * goes through the arguments once, checking each value on its own as it is read. Rules that
 * involve several options wait until the loop is over, so the order of options on the command line
 * does not matter. To that end cardOptions remembers the first option that needs a modelled token,
 * and CheckAgainstModel compares it and the chosen faults with the model that --atr selected.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "Atr.h"

namespace tokensim {

namespace {

// Ten minutes, the longest time --mute-ms accepts.
constexpr std::uint64_t kMaxMuteMs = 600000;

// Reads a plain decimal number; low and high are both allowed values.
std::uint64_t ParseNumber(std::string_view option, std::string_view text, std::uint64_t low,
                          std::uint64_t high) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // For an unsigned type from_chars takes no sign, and it skips no blanks, so "-1" and " 5"
    // fail. A number too large for 64 bits is reported as an error and does not wrap. Trailing
    // text as in "80x" leaves stop short of end.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < low || value > high) {
        throw std::invalid_argument(std::string(option) + " needs a number from " +
                                    std::to_string(low) + " to " + std::to_string(high) +
                                    ", not '" + std::string(text) + "'");
    }
    return value;
}

// Exactly kSerialBytes as 2 hex digits each, nothing else: a serial is copied from a card's
// answer or a log, where separators would only hide a digit too many or too few.
Bytes ParseSerial(std::string_view text) {
    const auto isHexDigit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // The exact length rules out an odd digit count as well as a wrong byte count:
    // 0521000000012345 has 16 digits for 8 bytes.
    if (text.size() != 2 * kSerialBytes || !std::all_of(text.begin(), text.end(), isHexDigit)) {
        throw std::invalid_argument("--serial needs " + std::to_string(kSerialBytes) +
                                    " bytes as " + std::to_string(2 * kSerialBytes) +
                                    " hex digits, e.g. 0521000000012345, not '" +
                                    std::string(text) + "'");
    }
    return ParseHex(text);
}

// Options that only a modelled token understands, and which of them was given first.
struct CardOptionUse {
    std::string first;
    void Note(std::string_view option) {
        if (first.empty()) {
            first = option;
        }
    }
};

// Must run after all arguments are parsed, because --atr may follow the options that depend on it.
void CheckAgainstModel(const Options& options, const CardOptionUse& use) {
    if (!options.model) {
        if (!use.first.empty()) {
            throw std::invalid_argument(use.first + " needs --atr kt521 or --atr kt522");
        }
        return;
    }
    if (options.acceptAll) {
        throw std::invalid_argument("--accept-all needs an ATR in hex");
    }
    // An unknown name is refused here with the option's own name in the message; ApplyFaults would
    // throw for it as well.
    const auto names = ApplicationNames(*options.model);
    for (const auto& name : options.cardFaults.lackingApps) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            throw std::invalid_argument("--lack-app " + name + ": not an application of this " +
                                        "model");
        }
    }
    if (options.cardFaults.debugCard && *options.model != Model::kKt522) {
        throw std::invalid_argument("--debug-card is a fault of kt522 cards");
    }
}

}  // namespace

std::string Usage() {
    return "usage: tokensim --port N [--host 127.0.0.1] --atr kt521|kt522|HEX [--removed]\n"
           "         [--card-password DDDDDDDD] [--counters HEX4] [--serial HEX8]\n"
           "         [--refuse-probe] [--debug-card] [--lack-app NAME]... [--wrong-password]\n"
           "         [--short-counter] [--vanish-after N] [--mute-after N [--mute-ms T]]\n"
           "         [--accept-all] [--transcript FILE]\n"
           "  kt521 and kt522 are modelled tokens; an ATR in hex gives a card that answers\n"
           "  6D 00 to every command, or 90 00 with --accept-all. Either counts the commands.\n"
           "  --transcript appends each command APDU ('> HEX') and its answer ('< HEX') to FILE.\n"
           "  The card password defaults to KTINIT_CARD_PASSWORD.\n"
           "  Control on standard input, one command a line: insert, remove, state, quit.\n"
           "  'state', SIGUSR1 and the end print the card state: one line 'state {JSON}'.\n";
}

// A repeated option that takes a value replaces the earlier one, except --lack-app, which collects
// its names.
Options ParseOptions(int argc, const char* const* argv) {
    Options options;
    bool haveAtr = false;
    bool haveMuteMs = false;
    CardOptionUse cardOptions;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Fetches the current option's value and moves i onto it, so the loop goes on with the
        // argument after it. Call it once per option, since a second call would eat the next
        // argument. The value is taken as it stands, even if it starts with "--".
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                throw std::invalid_argument(std::string(argument) + " needs a value");
            }
            return argv[++i];
        };
        if (argument == "--port") {
            // The upper bound keeps the cast from losing bits, and the lower bound leaves 0 free
            // to mean that no port was given.
            options.port = static_cast<std::uint16_t>(ParseNumber(argument, value(), 1, 65535));
        } else if (argument == "--host") {
            options.host = value();
        } else if (argument == "--atr") {
            const std::string_view text = value();
            try {
                options.atr = AtrFromArgument(text);
            } catch (const std::invalid_argument& error) {
                // Caught and thrown again so that the message names the option and the text given.
                throw std::invalid_argument("--atr " + std::string(text) + ": " + error.what());
            }
            // Drops the model of an earlier --atr, so that "--atr kt521" followed by an ATR in hex
            // does not keep KT-521 commands.
            options.model.reset();
            if (text == "kt521") {
                options.model = Model::kKt521;
            } else if (text == "kt522") {
                options.model = Model::kKt522;
            }
            haveAtr = true;
        } else if (argument == "--removed") {
            options.startInserted = false;
        } else if (argument == "--card-password") {
            cardOptions.Note(argument);
            options.cardPassword = ParseCardPassword(value());
            if (!options.cardPassword) {
                throw std::invalid_argument("--card-password needs exactly 8 digits");
            }
        } else if (argument == "--counters") {
            cardOptions.Note(argument);
            const std::string_view text = value();
            Bytes counters;
            try {
                counters = ParseHex(text);
            } catch (const std::invalid_argument& error) {
                throw std::invalid_argument("--counters " + std::string(text) + ": " +
                                            error.what());
            }
            // ParseHex does not know the wanted size, so it is checked here. The counter file
            // holds its counters low byte first, so 3412FFFF stands for 0x1234 and 0xFFFF.
            if (counters.size() != kCounterBytes) {
                throw std::invalid_argument("--counters needs 4 bytes in hex, e.g. 3412FFFF");
            }
            options.counters = counters;
        } else if (argument == "--serial") {
            cardOptions.Note(argument);
            options.serial = ParseSerial(value());
        } else if (argument == "--refuse-probe") {
            cardOptions.Note(argument);
            options.cardFaults.refuseProbe = true;
        } else if (argument == "--debug-card") {
            cardOptions.Note(argument);
            options.cardFaults.debugCard = true;
        } else if (argument == "--lack-app") {
            cardOptions.Note(argument);
            options.cardFaults.lackingApps.emplace_back(value());
        } else if (argument == "--wrong-password") {
            cardOptions.Note(argument);
            options.cardFaults.wrongPassword = true;
        } else if (argument == "--short-counter") {
            cardOptions.Note(argument);
            options.cardFaults.shortCounter = true;
        } else if (argument == "--accept-all") {
            // Not noted in cardOptions, because unlike those options it is refused with a modelled
            // token.
            options.acceptAll = true;
        } else if (argument == "--transcript") {
            options.transcript = value();
            if (options.transcript->empty()) {
                throw std::invalid_argument("--transcript needs a file name");
            }
        } else if (argument == "--vanish-after") {
            // Starts at 1 because LinkFaults compares the count after adding the answered command,
            // so 0 would never match.
            options.linkFaults.vanishAfter =
                ParseNumber(argument, value(), 1, std::numeric_limits<std::uint32_t>::max());
        } else if (argument == "--mute-after") {
            // Here 0 is useful: the card is mute from the first command on.
            options.linkFaults.muteAfter =
                ParseNumber(argument, value(), 0, std::numeric_limits<std::uint32_t>::max());
        } else if (argument == "--mute-ms") {
            options.linkFaults.muteFor =
                std::chrono::milliseconds(ParseNumber(argument, value(), 0, kMaxMuteMs));
            // muteFor has a default, so its value alone cannot show whether the option was given.
            haveMuteMs = true;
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
    // Checked after the loop, so --mute-ms may also stand before --mute-after.
    if (haveMuteMs && !options.linkFaults.muteAfter) {
        throw std::invalid_argument("--mute-ms needs --mute-after");
    }
    CheckAgainstModel(options, cardOptions);
    return options;
}

}  // namespace tokensim
