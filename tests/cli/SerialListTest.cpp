// Serial list files: what a line may be, which line a malformed file is
// refused at, and the status and text a bad file ends the program with.
#include "SerialList.h"
#include "TempFolder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "SerialListOptions.h"

namespace {

namespace fs = std::filesystem;

// The last byte is written with letters, AB, so that the same serial can be given in upper and
// lower case.
constexpr Serial kA = {0x05, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB};
constexpr Serial kB = {0x05, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

struct ParseCase {
    const char* name;
    const char* text;
    std::vector<Serial> serials;
    // Counted from 1, with comment and blank lines included: two empty lines before the bad one
    // give 3. A row with a bad line expects no serials at all, even where a good line comes first,
    // as in "15 digits".
    std::optional<int> badLine;
};

// The "not hex" row has the right length, 16 characters, but a letter O among the zeros, so only
// the check of the digits can refuse it.
const ParseCase kParseCases[] = {
    {"empty", "", {}, std::nullopt},
    {"comments and blanks only", "# delivery 12\n\n   \n\t# none\n", {}, std::nullopt},
    {"either case, no final LF", "05210000000000ab\n0522000000000001", {kA, kB}, std::nullopt},
    {"trailing comment, blanks, CR LF", "  05210000000000AB  # box 1\r\n", {kA}, std::nullopt},
    {"a serial twice", "05210000000000AB\n05210000000000ab\n", {kA}, std::nullopt},
    {"15 digits", "05210000000000AB\n05220000000000\n", {}, 2},
    {"17 digits", "# head\n05210000000000AB0\n", {}, 2},
    {"not hex", "\n\n0521000000000OAB\n", {}, 3},
    {"two serials on a line", "05210000000000AB 0522000000000001\n", {}, 1},
    {"0x prefix", "0x05210000000000AB\n", {}, 1},
    {"first bad line of several", "05210000000000AB\nxyz\nabc\n", {}, 2},
};

TEST(SerialListTest, ParsesEachLineOrNamesTheFirstBadOne) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        const ParsedSerialList parsed = ParseSerialList(c.text);
        EXPECT_EQ(parsed.badLine, c.badLine);
        // Compared as sets: the order of the lines does not matter, and a serial given twice
        // counts once.
        EXPECT_EQ(parsed.serials, std::set<Serial>(c.serials.begin(), c.serials.end()));
    }
}

TEST(SerialListTest, DenyWinsOverAllowAndNoAllowListTakesTheRest) {
    SerialLists lists;
    lists.denied = {kB};
    // With allowed unset, a serial that is not denied passes. Once it is set below, the same kA is
    // refused for being absent from it.
    EXPECT_EQ(lists.RefusalOf(kA), std::nullopt);
    EXPECT_EQ(lists.RefusalOf(kB), kDeniedText);
    lists.allowed = std::set<Serial>{kB};
    EXPECT_EQ(lists.RefusalOf(kA), kNotAllowedText);
    // kB is now on both lists, and the reason given must still be the denial.
    EXPECT_EQ(lists.RefusalOf(kB), kDeniedText);
}

class SerialListFileTest : public testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }

    // The status and text LoadSerialLists ends with.
    static std::pair<int, std::string> Refusal(const InitOptions& options) {
        try {
            LoadSerialLists(options);
        } catch (const CliError& error) {
            return {static_cast<int>(error.Status()), error.what()};
        }
        // Status 0 stands for lists that loaded without an error, so it matches none of the
        // statuses expected below.
        return {0, {}};
    }

    // Declared before dir, which is initialized from it.
    TempFolder folder{"ktinit-serials"};
    const fs::path dir = folder.Path();
};

// A malformed line is told by its option and number, never by what it holds:
// a list may carry notes that are nobody's business on a screen.
TEST_F(SerialListFileTest, BadFilesEndWithTheirStatusAndOption) {
    InitOptions options;
    // The allow list is well formed and stays in place for all three refusals, so each of them can
    // come only from the deny list.
    options.allowSerials = Write("allow", "05210000000000AB\n");
    options.denySerials = Write("deny", "# returned\n0522000000000001\nsecret-note\n");
    const auto [malformed, malformedText] = Refusal(options);
    EXPECT_EQ(malformed, 65);
    EXPECT_NE(malformedText.find("--deny-serials"), std::string::npos) << malformedText;
    EXPECT_NE(malformedText.find(" 3 "), std::string::npos) << malformedText;
    EXPECT_EQ(malformedText.find("secret-note"), std::string::npos) << malformedText;

    options.denySerials = (dir / "missing").string();
    const auto [missing, missingText] = Refusal(options);
    EXPECT_EQ(missing, 66);
    EXPECT_NE(missingText.find("--deny-serials"), std::string::npos) << missingText;

    // A path that exists but cannot be read as a file has the status of a missing one, 66, not the
    // 65 of malformed content.
    options.denySerials = dir.string();
    EXPECT_EQ(Refusal(options).first, 66) << "a folder";
}

TEST_F(SerialListFileTest, BothListsAreRead) {
    InitOptions options;
    // The second serial is on both lists and must be kept in both: loading does not take denied
    // serials out of the allowed ones, RefusalOf decides between them.
    options.allowSerials = Write("allow", "05210000000000ab\n0522000000000001\n");
    options.denySerials = Write("deny", "0522000000000001 # returned\n");
    const SerialLists lists = LoadSerialLists(options);
    // Stops the test here if no allow list was loaded, since the next line dereferences the
    // optional.
    ASSERT_TRUE(lists.allowed.has_value());
    EXPECT_EQ(*lists.allowed, (std::set<Serial>{kA, kB}));
    EXPECT_EQ(lists.denied, std::set<Serial>{kB});
}

}  // namespace
