// The command line as parsed: what reaches init, and what is refused with
// its usage status before anything is opened.
#include "CommandLine.h"

#include <functional>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "OptionValues.h"

namespace {

// Pairs the outcome of a parse with whatever was written to std::cerr during it, so a test can
// check the status and the message together.
struct Parsed {
    ParsedCommandLine result;
    std::string err;
};

// Runs the real parser on a list of arguments. The list is taken by value because the program name
// has to be put in front of it, where argv[0] is expected.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "ktinit-cli");
    std::vector<const char*> argv;
    // The pointers lead into the strings of args, so args must not be changed or go away until the
    // parse is done. Filling argv before the insert above would leave it dangling.
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    std::ostringstream err;
    // std::cerr belongs to the whole process: its own buffer is put back before err goes out of
    // scope, or later output would go to a destroyed buffer.
    std::streambuf* const was = std::cerr.rdbuf(err.rdbuf());
    Parsed parsed{ParseCommandLine(static_cast<int>(argv.size()), argv.data()), {}};
    std::cerr.rdbuf(was);
    parsed.err = err.str();
    return parsed;
}

TEST(CommandLineTest, CountIsOneOrMoreAndSaysSoPlainly) {
    // One value for each way to be wrong: zero, negative, not a number, a fraction, and
    // 99999999999, which is above the 2147483647 that a 32-bit int can hold.
    for (const char* bad : {"0", "-1", "abc", "1.5", "99999999999"}) {
        SCOPED_TRACE(bad);
        const Parsed parsed = Parse({"init", "--wait", "--count", bad});
        EXPECT_FALSE(parsed.result.commandLine.has_value());
        EXPECT_EQ(parsed.result.status, 64);
        EXPECT_NE(parsed.err.find("--count: має бути цілим числом, не меншим за 1"),
                  std::string::npos)
            << parsed.err;
        // The Ukrainian text must stand alone: an English range message beside it fails the test
        // too.
        EXPECT_EQ(parsed.err.find("not in range"), std::string::npos) << parsed.err;
    }
    // 1 is the lowest count accepted, so together with the refused 0 it pins the boundary from
    // both sides.
    const Parsed one = Parse({"init", "--wait", "--count", "1"});
    ASSERT_TRUE(one.result.commandLine.has_value()) << one.err;
    EXPECT_EQ(one.result.commandLine->init.count, 1);
}

// A script's unset variable gives an empty value: kept apart from the
// option left out, so that it is refused rather than taken as "none".
TEST(CommandLineTest, AFileOptionGivenEmptyIsNotOneLeftOut) {
    const Parsed given = Parse({"init", "-r", "A", "--admin-key-file", "", "--audit", ""});
    ASSERT_TRUE(given.result.commandLine.has_value()) << given.err;
    const InitOptions& options = given.result.commandLine->init;
    ASSERT_TRUE(options.adminKeyFile.has_value());
    EXPECT_EQ(*options.adminKeyFile, "");
    ASSERT_TRUE(options.auditFile.has_value());
    EXPECT_EQ(*options.auditFile, "");

    // The same command without the two options: the fields stay unset, which differs from the set
    // but empty strings above.
    const Parsed left = Parse({"init", "-r", "A"});
    ASSERT_TRUE(left.result.commandLine.has_value()) << left.err;
    EXPECT_FALSE(left.result.commandLine->init.adminKeyFile.has_value());
    EXPECT_FALSE(left.result.commandLine->init.auditFile.has_value());
}

TEST(CommandLineTest, AnEmptyPathSourceOrReaderIsRefusedNamingItsOption) {
    const struct {
        const char* option;
        std::function<void(InitOptions&)> empty;
    } cases[] = {
        {"-r (--reader)",
         [](InitOptions& o) {
             // One empty name among good ones is enough for refusal, so looking only at the first
             // reader or at the size of the list would not pass.
             o.readers = {"Reader 0", ""};
         }},
        {"--pin", [](InitOptions& o) { o.pin.clear(); }},
        {"--unblock-code", [](InitOptions& o) { o.unblockCode.clear(); }},
        {"--card-password", [](InitOptions& o) { o.cardPassword.clear(); }},
        {"--admin-key-file", [](InitOptions& o) { o.adminKeyFile = ""; }},
        {"--audit", [](InitOptions& o) { o.auditFile = ""; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // Fresh options for each case, with one value emptied, so the option named in the message
        // can only be the one under test.
        InitOptions options;
        options.readers = {"Reader 0"};
        c.empty(options);
        try {
            RefuseEmptyValues(options);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining options are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const CliError& error) {
            EXPECT_EQ(error.Status(), ExitStatus::Usage);
            EXPECT_EQ(std::string(error.what()),
                      std::string("Параметр ") + c.option + " не може мати порожнього значення");
        }
    }
    // The window lets a label be empty; so does --label "".
    InitOptions options;
    options.readers = {"Reader 0"};
    options.label.clear();
    EXPECT_NO_THROW(RefuseEmptyValues(options));
}

}  // namespace
