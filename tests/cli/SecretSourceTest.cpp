// Secret sources as the command line names them, and what is read from them.
#include "SecretSource.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ExitStatus.h"
#include "SocketFile.h"

namespace {

namespace fs = std::filesystem;
using Kind = SecretSource::Kind;

// A row leaves out the fields its kind does not use; they default to fd -1 and an empty name. The
// accepted rows compare those too, so parsing "prompt" must leave both unset, and "fd:0" shows
// that descriptor 0 differs from no descriptor.
struct ParseCase {
    const char* text;
    // Passed on as the second argument of ParseCodeSource. "none" and "random" stand in the table
    // once with each value: accepted with true, a usage error with false.
    bool noneOrRandom;
    std::optional<Kind> kind;  // nothing: a usage error
    int fd = -1;
    const char* name = "";
};

TEST(SecretSourceTest, ParsesCodeAndPasswordSources) {
    const ParseCase codeCases[] = {
        {"prompt", false, Kind::Prompt},
        {"fd:3", false, Kind::Fd, 3},
        {"fd:0", false, Kind::Fd, 0},
        {"file:/run/pin", false, Kind::File, -1, "/run/pin"},
        {"file:a:b", false, Kind::File, -1, "a:b"},
        {"none", true, Kind::None},
        {"random", true, Kind::Random},
        // The PIN has neither.
        {"none", false, std::nullopt},
        {"random", false, std::nullopt},
        {"fd:", false, std::nullopt},
        {"fd:-1", false, std::nullopt},
        {"fd:3x", false, std::nullopt},
        {"fd: 3", false, std::nullopt},
        {"file:", false, std::nullopt},
        // A value in place of a source is refused, never taken as the code.
        {"12345678", true, std::nullopt},
        {"env:PIN", false, std::nullopt},
    };
    for (const ParseCase& c : codeCases) {
        SCOPED_TRACE(c.text);
        // ADD_FAILURE records the failure without throwing, so the handler below cannot hide an
        // accepted value. An exception of a type other than CliError leaves the loop and fails the
        // test.
        if (!c.kind) {
            try {
                ParseCodeSource(c.text, c.noneOrRandom, "--pin");
                ADD_FAILURE() << "accepted";
            } catch (const CliError& error) {
                EXPECT_EQ(error.Status(), ExitStatus::Usage);
                EXPECT_NE(std::string(error.what()).find("--pin"), std::string::npos);
            }
            continue;
        }
        const SecretSource source = ParseCodeSource(c.text, c.noneOrRandom, "--pin");
        EXPECT_EQ(source.kind, *c.kind);
        EXPECT_EQ(source.fd, c.fd);
        EXPECT_EQ(source.name, c.name);
        // The source carries its option along, since ReadFromSource is handed no option of its
        // own.
        EXPECT_EQ(source.option, "--pin");
    }

    EXPECT_EQ(ParsePasswordSource("env:DEPLOY_PW").kind, Kind::Variable);
    EXPECT_EQ(ParsePasswordSource("env:DEPLOY_PW").name, "DEPLOY_PW");
    EXPECT_EQ(ParsePasswordSource("env:_pw2").name, "_pw2");
    EXPECT_EQ(ParsePasswordSource("file:/etc/pw").name, "/etc/pw");
    // Only a variable's name follows env: ("env:$KTINIT_CARD_PASSWORD" gives
    // the password itself).
    for (const char* bad : {"env:", "env:A=1", "env:27182818", "env:2PW", "env:PW-2", "env:PW 2",
                            "env:ПАРОЛЬ", "prompt", "fd:3", "12345678"}) {
        SCOPED_TRACE(bad);
        try {
            ParsePasswordSource(bad);
            ADD_FAILURE() << "accepted";
        } catch (const CliError& error) {
            EXPECT_EQ(error.Status(), ExitStatus::Usage);
            const std::string text = error.what();
            EXPECT_NE(text.find("--card-password"), std::string::npos);
            const std::string_view given(bad);
            // What follows the colon is the part that could be a password: "2PW" of "env:2PW".
            // Without a colon find gives npos, and npos + 1 wraps to 0, so all of "12345678" is
            // looked for. For "env:" nothing is left, and an empty text is found in every string,
            // hence the check for empty below.
            const std::string_view after = given.substr(given.find(':') + 1);
            EXPECT_TRUE(after.empty() || text.find(after) == std::string::npos)
                << "the text repeats what was given";
        }
    }

    // A code or password given in place of its source is never repeated:
    // the message may end up in a log.
    for (const char* value : {"12345678", "4071 9253"}) {
        SCOPED_TRACE(value);
        // True takes both a refusal and a text without the value. A parse that accepts the value
        // falls through to false, so one expectation covers the two.
        const auto refused = [value](const auto& parse) {
            try {
                parse();
            } catch (const CliError& error) {
                return std::string(error.what()).find(value) == std::string::npos;
            }
            return false;
        };
        EXPECT_TRUE(refused([value] { ParseCodeSource(value, true, "--unblock-code"); }));
        EXPECT_TRUE(refused([value] { ParsePasswordSource(value); }));
    }
}

class SecretReadTest : public testing::Test {
  protected:
    // The temporary stream is closed at the end of its statement, so the content is on disk before
    // the path is returned. Binary mode keeps CR and LF as given, and each call replaces what the
    // file held.
    std::string Write(const std::string& content) {
        const fs::path path = dir / "secret";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path.string();
    }

    // Must stay above dir: members are initialized in the order they are declared, and dir takes
    // its value from this one.
    TempFolder folder{"ktinit-cli-secret"};
    const fs::path dir = folder.Path();
};

struct ReadCase {
    const char* name;
    std::string content;
    // An empty string is not the same as nothing here: an empty file is accepted and gives an
    // empty line.
    std::optional<std::string> line;  // nothing: bad input (65)
};

// One line end, LF or CR LF, is dropped, and only further CR and LF may follow. A single space on
// the second line already counts as content, while spaces within the first line belong to the
// secret.
TEST_F(SecretReadTest, TakesTheFirstLineAndRefusesMoreContent) {
    const ReadCase cases[] = {
        {"no line end", "1234", "1234"},
        {"line end", "1234\n", "1234"},
        {"carriage return and line end", "1234\r\n", "1234"},
        {"empty lines after it", "1234\n\n\r\n", "1234"},
        {"inner spaces kept", " 12 34 \n", " 12 34 "},
        {"empty", "", ""},
        {"second line", "1234\n5678\n", std::nullopt},
        {"second line without line end", "1234\nx", std::nullopt},
        {"blank that is not empty", "1234\n \n", std::nullopt},
        {"far too long", std::string(5000, '7'), std::nullopt},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.content);
        if (!c.line) {
            try {
                ReadFirstLineOfFile(path, "ПІН-код", "--pin");
                ADD_FAILURE() << "accepted";
            } catch (const CliError& error) {
                EXPECT_EQ(error.Status(), ExitStatus::BadInput);
                // The text names the source, never what it holds.
                EXPECT_EQ(std::string(error.what()).find("5678"), std::string::npos);
            }
            continue;
        }
        EXPECT_EQ(ReadFirstLineOfFile(path, "ПІН-код", "--pin"), *c.line);
    }
}

TEST_F(SecretReadTest, ReadsADescriptorToItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string data = "2580\r\n";
    // Six bytes fit in the pipe's buffer, so the write returns with nobody reading yet. The write
    // end is then closed because a reader meets the end of a pipe only when no writer is left;
    // with it open, reading to the end would block.
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    SecretSource source;
    source.kind = Kind::Fd;
    source.fd = fds[0];
    EXPECT_EQ(ReadFromSource(source, "ПІН-код"), "2580");
    ::close(fds[0]);
}

// A source that is missing or cannot be read is missing input (66), said
// with the option and what is wrong; neither the path nor the descriptor's
// number is repeated (either may be a code given in its place).
TEST_F(SecretReadTest, MissingSourcesAndUnreadableOnesHaveTheirStatusAndReason) {
    struct Refused {
        // A read that throws nothing keeps this status, which differs from the NoInput expected
        // below, so an unexpected success fails its row.
        ExitStatus status = ExitStatus::Initialized;
        std::string text;
    };
    const auto refused = [](const auto& read) {
        try {
            read();
        } catch (const CliError& error) {
            return Refused{error.Status(), error.what()};
        }
        return Refused{};
    };
    // The file name is the same number as the descriptor nobody opened, so one search for it below
    // covers a repeated path and a repeated descriptor.
    const std::string missing = (dir / "58316042").string();
    // Reading from this descriptor fails with EBADF, just as from one that is not open. The two
    // rows check that the message still tells them apart.
    const int writeOnly = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    // A folder can be opened for reading and fails only at the read, while opening a socket file
    // fails at once. That is why their rows expect different texts.
    const std::string folder = dir.string();
    const std::string socketPath = (dir / "socket").string();
    ASSERT_TRUE(MakeSocketFile(socketPath));
    // The reads run while this array is being initialized and only their results are kept, so
    // writeOnly must stay open until the array is complete.
    const struct {
        const char* name;
        Refused got;
        const char* says;
    } cases[] = {
        {"missing file", refused([&] { ReadFirstLineOfFile(missing, "ПІН-код", "--pin"); }),
         "--pin: файл не знайдено"},
        {"descriptor nobody opened", refused([] { ReadFirstLine(58316042, "ПІН-код", "--pin"); }),
         "--pin: дескриптор не відкритий"},
        {"descriptor open for writing only",
         refused([&] { ReadFirstLine(writeOnly, "ПІН-код", "--pin"); }),
         "--pin: дескриптор відкритий лише для запису, не для читання"},
        {"folder", refused([&] { ReadFirstLineOfFile(folder, "ПІН-код", "--pin"); }),
         "--pin: не вдалося прочитати: "},
        {"socket", refused([&] { ReadFirstLineOfFile(socketPath, "ПІН-код", "--pin"); }),
         "--pin: не вдалося відкрити файл: "},
    };
    ::close(writeOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.status, ExitStatus::NoInput) << c.got.text;
        // rfind from position 0 matches only at the start, so this is a prefix test. The texts
        // ending in a colon and a space leave the reason after them open.
        EXPECT_EQ(c.got.text.rfind(c.says, 0), 0u) << c.got.text;
        EXPECT_EQ(c.got.text.find("58316042"), std::string::npos) << c.got.text;
        // The missing file and the socket lie in this folder, so their full paths contain it and
        // are covered as well.
        EXPECT_EQ(c.got.text.find(folder), std::string::npos) << c.got.text;
    }
}

}  // namespace
