// The simulator's command line: what the card and link fault options set, and which lines
// are refused, never repeating a password.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Hex.h"
#include "Options.h"

namespace tokensim {
namespace {

// Runs the parser as main would, with a program name in front of the given arguments.
Options Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tokensim");
    std::vector<const char*> argv;
    for (const auto& argument : arguments) {
        // The pointers refer to the strings in arguments, so they are collected after the insert,
        // which may move those strings. The vector must not change again until ParseOptions
        // returns.
        argv.push_back(argument.c_str());
    }
    return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(SimulatorOptionsTest, CardAndLinkOptionsAreTaken) {
    // The values also show what spelling is accepted: counters may have spaces between the bytes,
    // and the serial number may mix upper and lower case. Spaces in a serial number are refused,
    // as a case further down shows.
    const Options options = Parse({"--port",          "35963",
                                   "--atr",           "kt522",
                                   "--card-password", "01234567",
                                   "--counters",      "34 12 FF FF",
                                   "--serial",        "0a1B2c3D4e5F6071",
                                   "--debug-card",    "--lack-app",
                                   "DS2v0",           "--wrong-password",
                                   "--short-counter", "--refuse-probe",
                                   "--vanish-after",  "7",
                                   "--mute-after",    "0",
                                   "--mute-ms",       "250",
                                   "--transcript",    "traffic.txt"});
    EXPECT_EQ(options.model, Model::kKt522);
    ASSERT_TRUE(options.cardPassword.has_value());
    // Compared as a bool, so a failure does not print the password.
    EXPECT_TRUE(*options.cardPassword == *ParseCardPassword("01234567"));
    EXPECT_EQ(Hex(options.counters.value()), "3412FFFF");
    EXPECT_EQ(Hex(options.serial.value()), "0A1B2C3D4E5F6071");
    EXPECT_TRUE(options.cardFaults.debugCard);
    EXPECT_TRUE(options.cardFaults.wrongPassword);
    EXPECT_TRUE(options.cardFaults.shortCounter);
    EXPECT_TRUE(options.cardFaults.refuseProbe);
    EXPECT_EQ(options.cardFaults.lackingApps, std::vector<std::string>{"DS2v0"});
    EXPECT_EQ(options.linkFaults.vanishAfter, 7u);
    // Zero is a valid count here, while --vanish-after refuses it.
    EXPECT_EQ(options.linkFaults.muteAfter, 0u);
    EXPECT_EQ(options.linkFaults.muteFor.count(), 250);
    EXPECT_EQ(options.transcript, "traffic.txt");
}

// An ATR given in hex leaves the model empty, and the options that need a model are refused on
// that ground. Accepting all commands must be asked for with its own switch, and that switch goes
// with a hex ATR alone.
TEST(SimulatorOptionsTest, AnAtrInHexGivesNoModel) {
    EXPECT_FALSE(Parse({"--port", "1", "--atr", "3B0214"}).model.has_value());
    EXPECT_FALSE(Parse({"--port", "1", "--atr", "3B0214"}).acceptAll);
    EXPECT_TRUE(Parse({"--port", "1", "--atr", "3B0214", "--accept-all"}).acceptAll);
    EXPECT_EQ(Parse({"--port", "1", "--atr", "kt521"}).model, Model::kKt521);
    EXPECT_FALSE(Parse({"--port", "1", "--atr", "kt521"}).serial.has_value());
}

TEST(SimulatorOptionsTest, BadLinesAreRefusedWithTheReason) {
    // Each reason is a part of the expected message, long enough to tell the intended refusal from
    // another. For serial numbers, 14 or 18 valid digits make whole bytes and are told that 8
    // bytes are needed. An odd count such as 15, a wrong character, a space, a 0x prefix or an
    // empty value gets the message about 16 hex digits.
    const struct {
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {{"--port", "1", "--atr", "3B0214", "--refuse-probe"}, "--refuse-probe needs --atr kt521"},
        {{"--port", "1", "--atr", "3B0214", "--vanish-after", "1", "--counters", "00000000"},
         "--counters needs --atr"},
        {{"--port", "1", "--atr", "kt521", "--lack-app", "DS2v0"}, "--lack-app DS2v0"},
        {{"--port", "1", "--atr", "kt521", "--debug-card"}, "--debug-card is a fault of kt522"},
        {{"--port", "1", "--atr", "kt521", "--counters", "3412FF"}, "4 bytes"},
        {{"--port", "1", "--atr", "kt521", "--counters", "34x2FFFF"}, "not a hex digit"},
        {{"--port", "1", "--atr", "3B0214", "--serial", "0521000000012345"},
         "--serial needs --atr kt521"},
        {{"--port", "1", "--atr", "kt521", "--serial", "05210000000123"}, "--serial needs 8 bytes"},
        {{"--port", "1", "--atr", "kt521", "--serial", "052100000001234567"},
         "--serial needs 8 bytes"},
        {{"--port", "1", "--atr", "kt521", "--serial", "052100000001234"}, "16 hex digits"},
        {{"--port", "1", "--atr", "kt521", "--serial", "05210000000123G5"}, "16 hex digits"},
        {{"--port", "1", "--atr", "kt521", "--serial", "0x21000000012345"}, "16 hex digits"},
        {{"--port", "1", "--atr", "kt521", "--serial", "05 21 00 00 00 01 23 45"}, "16 hex digits"},
        {{"--port", "1", "--atr", "kt521", "--serial", ""}, "16 hex digits"},
        {{"--port", "1", "--atr", "kt521", "--serial"}, "--serial needs a value"},
        {{"--port", "1", "--atr", "kt521", "--vanish-after", "0"}, "--vanish-after needs"},
        {{"--port", "1", "--atr", "kt521", "--mute-ms", "100"}, "--mute-ms needs --mute-after"},
        {{"--port", "1", "--atr", "kt521", "--mute-after", "1", "--mute-ms", "600001"},
         "--mute-ms needs"},
        {{"--port", "1", "--atr", "kt521", "--lack-app"}, "--lack-app needs a value"},
        {{"--port", "1", "--atr", "kt522", "--accept-all"}, "--accept-all needs an ATR in hex"},
        {{"--port", "1", "--atr", "kt521", "--transcript", ""}, "--transcript needs a file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            Parse(c.arguments);
            // Reached when the parser took the line without throwing, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // Searching for a part lets the rest of the message change freely. An exception of
            // another type is not caught here and fails the test.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(SimulatorOptionsTest, MalformedPasswordIsRefusedWithoutRepeatingIt) {
    // One digit too few, one too many, a letter at the end, and a space among the digits with the
    // length still 8.
    for (const std::string password : {"1234567", "123456789", "1234567a", "12 34567"}) {
        try {
            Parse({"--port", "1", "--atr", "kt521", "--card-password", password});
            ADD_FAILURE() << "a malformed password was accepted";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("exactly 8 digits"), std::string::npos);
            EXPECT_EQ(message.find(password), std::string::npos) << "the message repeats it";
            // Three of the four samples begin with 1234, so this also catches a message that
            // quotes just the start of the password, which the search for the whole one would
            // miss.
            EXPECT_EQ(message.find("1234"), std::string::npos) << "the message repeats it";
        }
    }
}

}  // namespace
}  // namespace tokensim
