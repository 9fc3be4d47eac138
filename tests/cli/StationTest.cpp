// ktinit-cli init --wait on the hermetic bench: pcscd with four (or sixteen) virtual
// readers, token simulators put in and pulled by the test while the station
// runs. The test follows the station by what it prints as it goes (the line
// that says it watches, each token's record) and each card by its own state.
// The program's input holds the PIN: nothing here prints it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonObject>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "ChainDigests.h"

namespace {

namespace fs = std::filesystem;
using bench::ChildProcess;
using bench::KeyEntry;
using bench::StringField;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kPasswordVariable[] = "KTINIT_CARD_PASSWORD";
// Test values only; never printed.
constexpr char kPassword[] = "27182818";
constexpr char kPin[] = "4739";
constexpr auto kBound = 20s;
constexpr char kWatching[] = "очікування носіїв";

const bench::VirtualReader kReaders[] = {bench::kReaderA0, bench::kReaderA1, bench::kReaderB0,
                                         bench::kReaderB1};

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Summary(int initialized, int partly, int failed, int skipped, int refused = 0) {
    return "Підсумок: ініціалізовано " + std::to_string(initialized) + ", частково " +
           std::to_string(partly) + ", з помилкою " + std::to_string(failed) + ", пропущено " +
           std::to_string(skipped) + ", відхилено " + std::to_string(refused) + "\n";
}

struct Ended {
    std::optional<int> waitStatus;
    std::string err;
    std::vector<Json> records;

    std::optional<int> ExitCode() const {
        if (waitStatus && WIFEXITED(*waitStatus)) {
            return WEXITSTATUS(*waitStatus);
        }
        return std::nullopt;
    }
};

class StationTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        pcscd = std::make_unique<bench::Pcscd>(bench::ConfigDir(bench::kReadersTwo));
    }
    static void TearDownTestSuite() { pcscd.reset(); }

    void SetUp() override {
        std::string pattern = "/tmp/ktinit-station-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ::setenv(kPasswordVariable, kPassword, 1);
        bench::UseLocale(bench::kUkrainianLocale);
    }
    void TearDown() override {
        program.reset();
        for (auto& sim : sims) {
            sim.reset();
        }
        for (const bench::VirtualReader& reader : kReaders) {
            bench::WaitForCard(reader.name, false);
        }
        fs::remove_all(dir);
    }

    // A modelled token of its own serial number in reader `slot`.
    void Put(std::size_t slot, const std::string& model, const std::string& serial,
             bool inserted = true, std::vector<std::string> faults = {}) {
        faults.insert(faults.end(), {"--card-password", kPassword, "--serial", serial});
        sims[slot] = std::make_unique<bench::TokenSim>(
            bench::TokenSim::Options{kReaders[slot].port, model, inserted, faults});
    }

    int Apdus(std::size_t slot) { return sims[slot]->State().value("apdus").toInt(); }

    // Starts `init --wait --yes --pin fd:3 --json` and `args`, and returns
    // once it watches: any token inserted from then on arrives.
    // `out`: where its standard output goes instead of the test's file.
    void StartStation(const std::vector<std::string>& args, std::string out = {}) {
        { std::ofstream(dir / "fd3", std::ios::binary) << kPin; }
        if (out.empty()) {
            out = (dir / "out").string();
        }
        std::vector<std::string> argv = {"/bin/sh",
                                         "-c",
                                         "exec \"$0\" \"$@\" 3<'" + (dir / "fd3").string() +
                                             "' </dev/null >'" + out + "' 2>'" +
                                             (dir / "err").string() + "'",
                                         KTINIT_CLI_PROGRAM,
                                         "init",
                                         "--wait",
                                         "--yes",
                                         "--pin",
                                         "fd:3",
                                         "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        program.emplace(argv, ChildProcess::Io{});
        ASSERT_TRUE(WaitFor([&] {
            return ReadFile(dir / "err").find(kWatching) != std::string::npos;
        })) << ReadFile(dir / "err");
    }

    // Polls `done` every 20 ms, for at most kBound.
    template <typename Done>
    bool WaitFor(Done done) {
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The records printed so far, once there are at least `count`.
    std::vector<Json> Records(std::size_t count) {
        std::vector<Json> records;
        WaitFor([&] {
            records.clear();
            std::istringstream lines(ReadFile(dir / "out"));
            for (std::string line; std::getline(lines, line);) {
                records.push_back(Json::parse(line, nullptr, false));
            }
            return records.size() >= count;
        });
        EXPECT_GE(records.size(), count) << "records missing; standard error:\n"
                                         << ReadFile(dir / "err");
        return records;
    }

    Ended End(std::optional<int> signal = SIGTERM) {
        if (signal) {
            program->Signal(*signal);
        }
        Ended ended;
        ended.waitStatus = program->WaitForExit(std::chrono::milliseconds(kBound));
        EXPECT_TRUE(ended.waitStatus.has_value()) << "the station did not end";
        ended.err = ReadFile(dir / "err");
        ended.records = Records(0);
        EXPECT_EQ(bench::WithoutChainDigests(ReadFile(dir / "out")).find(kPin), std::string::npos)
            << "the PIN was printed";
        EXPECT_EQ(ended.err.find(kPin), std::string::npos) << "the PIN was printed";
        return ended;
    }

    static inline std::unique_ptr<bench::Pcscd> pcscd;
    std::unique_ptr<bench::TokenSim> sims[4];
    std::optional<ChildProcess> program;
    fs::path dir;
};

// Without --include-present a token already in a reader is not even asked for
// its serial number; SIGTERM while nothing runs ends with the summary.
TEST_F(StationTest, TokenPresentAtStartIsLeftAloneUnlessIncluded) {
    for (const bool include : {false, true}) {
        SCOPED_TRACE(include ? "--include-present" : "without --include-present");
        Put(0, "kt521", "0521000000000010");
        ASSERT_TRUE(bench::WaitForCard(kReaders[0].name, true));
        StartStation(include ? std::vector<std::string>{"--include-present"}
                             : std::vector<std::string>{});
        if (!include) {
            // A token inserted now is served: the present one was passed over.
            Put(1, "kt521", "0521000000000011");
        }
        const std::vector<Json> records = Records(1);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["reader"], kReaders[include ? 0 : 1].name);
        EXPECT_EQ(records[0]["outcome"], "initialized");
        EXPECT_EQ(Apdus(0) == 0, !include) << "commands the token present at start received";

        const Ended ended = End();
        EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
        EXPECT_NE(ended.err.find(Summary(1, 0, 0, 0)), std::string::npos) << ended.err;
        TearDown();
        SetUp();
    }
}

// Inserted, pulled, inserted again: initialized once, then skipped after the
// serial number's one command; with --again initialized twice.
TEST_F(StationTest, TokenInsertedAgainIsSkippedUnlessAgain) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "--again" : "without --again");
        Put(0, "kt522", "0522000000000020", /*inserted=*/false);
        StartStation(again ? std::vector<std::string>{"--again"} : std::vector<std::string>{});
        sims[0]->Insert();
        ASSERT_EQ(Records(1).size(), 1u);
        const int firstRun = Apdus(0);
        sims[0]->Remove();
        ASSERT_TRUE(bench::WaitForCard(kReaders[0].name, false));
        sims[0]->Insert();
        const std::vector<Json> records = Records(2);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]["outcome"], "initialized");
        EXPECT_EQ(records[1]["outcome"], again ? "initialized" : "skipped");
        EXPECT_EQ(records[1]["serial"], "0522000000000020");
        if (!again) {
            EXPECT_EQ(Apdus(0), firstRun + 1) << "more than the serial number was sent";
            EXPECT_TRUE(records[1]["error"].is_string());
        }

        const Ended ended = End();
        EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
        EXPECT_NE(ended.err.find(again ? Summary(2, 0, 0, 0) : Summary(1, 0, 0, 1)),
                  std::string::npos)
            << ended.err;
        TearDown();
        SetUp();
    }
}

// Two tokens one after the other in the same reader, each its own serial:
// both initialized, and --count 2 ends the station by itself.
TEST_F(StationTest, CountEndsAfterThatManyTokensOfTheirOwnSerial) {
    StartStation({"--count", "2", "-r", kReaders[0].name});
    Put(0, "kt521", "0521000000000031");
    ASSERT_EQ(Records(1).size(), 1u);
    sims[0].reset();
    ASSERT_TRUE(bench::WaitForCard(kReaders[0].name, false));
    Put(0, "kt521", "0521000000000032");

    const Ended ended = End(std::nullopt);
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
    ASSERT_EQ(ended.records.size(), 2u);
    EXPECT_EQ(ended.records[0]["serial"], "0521000000000031");
    EXPECT_EQ(ended.records[1]["serial"], "0521000000000032");
    for (const Json& record : ended.records) {
        EXPECT_EQ(record["outcome"], "initialized");
    }
}

// A token pulled after its first write is recorded as the run layer says,
// and the run in the other reader goes on; a reader not served is left alone.
TEST_F(StationTest, TokenPulledDuringItsRunLeavesTheOthersGoingOn) {
    StartStation({"-r", kReaders[0].name, "-r", kReaders[1].name});
    Put(0, "kt522", "0522000000000040", true, {"--vanish-after", "7"});
    Put(1, "kt522", "0522000000000041");
    Put(2, "kt522", "0522000000000042");
    const std::vector<Json> records = Records(2);
    ASSERT_EQ(records.size(), 2u);
    for (const Json& record : records) {
        const bool pulled = record["reader"] == kReaders[0].name;
        EXPECT_EQ(record["outcome"], pulled ? "partly-initialized" : "initialized") << record;
    }

    const Ended ended = End();
    EXPECT_EQ(ended.ExitCode(), 11) << ended.err;
    EXPECT_EQ(Apdus(2), 0) << "a reader not named was served";
}

// The output of `ktinit-cli derive-key` with `args`, or what it said on
// standard error after "error: ".
std::string DeriveKey(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "exec \"$0\" \"$@\" </dev/null >'" + (dir / "key").string() +
                                         "' 2>'" + (dir / "key-err").string() + "'",
                                     KTINIT_CLI_PROGRAM, "derive-key"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess program(argv, ChildProcess::Io{});
    const std::optional<int> status = program.WaitForExit(std::chrono::milliseconds(kBound));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return "error: " + ReadFile(dir / "key-err");
    }
    return ReadFile(dir / "key");
}

// With a master every token gets a key of its own, derived from its serial
// number: the key its card holds (08 on a KT-522, 11 on a KT-521) is what
// derive-key computes later, no two tokens share one, and each record names
// the key by its check value and the master by its own; no key is printed.
TEST_F(StationTest, MasterGivesEachTokenTheKeyDeriveKeyComputes) {
    { std::ofstream(dir / "master", std::ios::binary) << "000102030405060708090a0b0c0d0e0f\n"; }
    const std::string master = "file:" + (dir / "master").string();
    const std::vector<std::pair<std::string, std::string>> tokens = {{"kt522", "0522000000000050"},
                                                                     {"kt522", "0522000000000051"},
                                                                     {"kt522", "0522000000000052"},
                                                                     {"kt521", "0521000000000053"}};
    for (std::size_t slot = 0; slot < tokens.size(); ++slot) {
        Put(slot, tokens[slot].first, tokens[slot].second);
    }
    for (std::size_t slot = 0; slot < tokens.size(); ++slot) {
        ASSERT_TRUE(bench::WaitForCard(kReaders[slot].name, true));
    }
    StartStation({"--admin-master", master, "--include-present", "--count", "4"});
    const Ended ended = End(std::nullopt);
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
    ASSERT_EQ(ended.records.size(), tokens.size());

    const std::string out = ReadFile(dir / "out");
    std::set<std::string> keys;
    std::set<std::string> masterChecks;
    for (const Json& record : ended.records) {
        const auto slot = std::find_if(std::begin(kReaders), std::end(kReaders),
                                       [&](const auto& r) { return record["reader"] == r.name; });
        ASSERT_NE(slot, std::end(kReaders));
        const std::size_t i = static_cast<std::size_t>(slot - std::begin(kReaders));
        SCOPED_TRACE(kReaders[i].name);
        EXPECT_EQ(record["outcome"], "initialized");
        EXPECT_EQ(record.count("unblock_code"), 0u);
        const std::string serial = record["serial"];
        const std::string model = record["model"];
        EXPECT_EQ(serial, tokens[i].second);

        std::string key =
            DeriveKey(dir, {"--admin-master", master, "--serial", serial, "--model", model});
        ASSERT_EQ(key.size(), 33u) << key;
        key.pop_back();
        const std::string held = bench::StringField(
            bench::KeyEntry(sims[i]->State(), model == "KT-521" ? "11" : "08"), "value");
        EXPECT_TRUE(held == key) << "the card holds another key than derive-key computes";
        keys.insert(key);
        EXPECT_EQ(out.find(key), std::string::npos) << "a key was printed";
        EXPECT_EQ(ended.err.find(key), std::string::npos) << "a key was printed";

        EXPECT_EQ(DeriveKey(dir, {"--admin-master", master, "--serial", serial, "--model", model,
                                  "--check"}),
                  record.value("admin_key_check", std::string("-")) + "\n");
        masterChecks.insert(record.value("admin_master_check", std::string("-")));
    }
    EXPECT_EQ(keys.size(), tokens.size()) << "two tokens got the same key";
    ASSERT_EQ(masterChecks.size(), 1u);
    EXPECT_EQ(masterChecks.begin()->size(), 6u);
}

// How many times `text` stands in the writable memory of process `pid`,
// freed blocks included, as a dump would show it.
std::size_t CopiesInMemory(pid_t pid, const std::string& text) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    std::ifstream memory(proc + "/mem", std::ios::binary);
    std::size_t copies = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range;
        std::string mode;
        fields >> range >> mode;
        if (mode.size() < 2 || mode[1] != 'w') {
            continue;
        }
        const std::size_t dash = range.find('-');
        const unsigned long from = std::stoul(range.substr(0, dash), nullptr, 16);
        const unsigned long to = std::stoul(range.substr(dash + 1), nullptr, 16);
        // In pieces; each starts early enough to find a copy across the seam.
        constexpr unsigned long kPiece = 1 << 20;
        std::string bytes;
        for (unsigned long at = from; at < to; at += kPiece) {
            const unsigned long start = at == from ? at : at - (text.size() - 1);
            bytes.resize(std::min(to, at + kPiece) - start);
            memory.clear();
            memory.seekg(static_cast<std::streamoff>(start));
            if (!memory.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
                break;
            }
            for (std::size_t found = bytes.find(text); found != std::string::npos;
                 found = bytes.find(text, found + 1)) {
                ++copies;
            }
        }
    }
    return copies;
}

// A station may wait for hours: between runs it holds the card password
// masked, never as its digits, and the master of the administrative keys
// masked too.
TEST_F(StationTest, CardPasswordIsHeldMaskedBetweenRuns) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory is too large to read, and its quarantine "
                    "keeps freed blocks";
#endif
    if (!bench::MachineRoot()) {
        GTEST_SKIP() << "reading another process's memory needs the machine's root";
    }
    // The master of the administrative keys likewise, in either form.
    const std::string masterHex = "5f0e1d2c3b4a69788796a5b4c3d2e1f0";
    const std::string masterBytes =
        "\x5f\x0e\x1d\x2c\x3b\x4a\x69\x78\x87\x96\xa5\xb4\xc3\xd2\xe1\xf0";
    { std::ofstream(dir / "master", std::ios::binary) << masterHex; }
    StartStation({"--admin-master", "file:" + (dir / "master").string()});
    Put(0, "kt522", "0522000000000060");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "out").find('\n') != std::string::npos; }));
    EXPECT_EQ(CopiesInMemory(program->Pid(), kPassword), 0u);
    // Half of them: a freed buffer's first bytes are the allocator's.
    EXPECT_EQ(CopiesInMemory(program->Pid(), masterHex.substr(16)), 0u) << "the master's digits";
    EXPECT_EQ(CopiesInMemory(program->Pid(), masterBytes), 0u) << "the master";
    const Ended ended = End();
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
}

// The first SIGTERM lets the run in progress finish and be recorded; a second
// one ends the program at once, recording the run it cuts.
TEST_F(StationTest, SignalsLetARunFinishOrCutIt) {
    StartStation({});
    Put(0, "kt522", "0522000000000050");
    ASSERT_TRUE(WaitFor([&] { return Apdus(0) >= 3; }));
    Ended ended = End();
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
    ASSERT_EQ(ended.records.size(), 1u);
    EXPECT_EQ(ended.records[0]["outcome"], "initialized");
    EXPECT_NE(ended.err.find(Summary(1, 0, 0, 0)), std::string::npos) << ended.err;
    TearDown();
    SetUp();

    StartStation({});
    // Mute from its 4th command on, for longer than the test waits. The
    // service's driver waits for a mute card's answer with no time-out, and
    // once the program is cut the reader may serve no one afterwards: the
    // last reader, which the other tests leave empty.
    Put(3, "kt522", "0522000000000051", true, {"--mute-after", "3", "--mute-ms", "20000"});
    ASSERT_TRUE(WaitFor([&] { return Apdus(3) >= 3; }))
        << "commands answered: " << Apdus(3) << "\nrecords:\n"
        << ReadFile(dir / "out") << "standard error:\n"
        << ReadFile(dir / "err");
    program->Signal(SIGTERM);
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(dir / "err").find("нові носії не приймаються") != std::string::npos;
    }));
    ended = End();
    ASSERT_TRUE(ended.waitStatus.has_value());
    EXPECT_TRUE(WIFSIGNALED(*ended.waitStatus) && WTERMSIG(*ended.waitStatus) == SIGTERM)
        << bench::DescribeWaitStatus(*ended.waitStatus);
    ASSERT_EQ(ended.records.size(), 1u);
    EXPECT_EQ(ended.records[0]["outcome"], "partly-initialized");
    EXPECT_EQ(ended.records[0]["serial"], "0522000000000051");
    EXPECT_EQ(ended.records[0]["error"], "Ініціалізацію перервано сигналом");
}

// A record the station cannot write to its standard output (a drawn code
// nobody would see) is said once, no further token is started, and the
// station ends by itself with 74 after its summary.
TEST_F(StationTest, ARecordThatCannotBeWrittenStopsTheStation) {
    StartStation({"--unblock-code", "random"}, "/dev/full");
    Put(0, "kt521", "0521000000000070");
    const Ended ended = End(std::nullopt);
    EXPECT_EQ(ended.ExitCode(), 74) << ended.err;
    const std::string said = "не вдалося записати запис у стандартний вивід";
    const std::size_t at = ended.err.find(said);
    EXPECT_NE(at, std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find(said, at + 1), std::string::npos) << "said more than once";
    EXPECT_NE(ended.err.find(Summary(1, 0, 0, 0)), std::string::npos) << ended.err;
}

// Upper- and lower-case hex of `text`'s bytes.
std::vector<std::string> HexForms(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string upper;
    for (const unsigned char c : text) {
        upper += kDigits[c >> 4];
        upper += kDigits[c & 0x0F];
    }
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    return {upper, lower};
}

// Drawn codes sealed to an age recipient and an OpenPGP key: four KT-522 and
// a KT-521. Each record's sealed code opens, with either keeper's tool, to
// the code its card now holds (key 06); no code is anywhere in plain, as
// text or hex: not on standard output or error, in the audit file or in the
// journal.
TEST_F(StationTest, SealedCodesOpenToEachCardsCodeAndNoneIsWrittenInPlain) {
    KTINIT_REQUIRE_KEEPER_TOOLS();
    bench::JournalCapture journal;
    // In the test's folder under /tmp: short enough for gpg-agent's socket.
    const fs::path home = dir / "gnupg";
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    const bench::AgeKeeper ageKeeper = bench::MakeAgeKeeper(dir);
    const std::string fingerprint = bench::MakeOpenPgpKeeper(home, "Keeper <keeper@example.org>");
    const fs::path audit = dir / "audit.jsonl";
    // The station's keyring is the user's: the keeper's key is in it.
    ::setenv("GNUPGHOME", home.c_str(), 1);
    StartStation({"--unblock-code", "random", "--seal-to", "age:" + ageKeeper.recipient,
                  "--seal-to", "openpgp:" + fingerprint, "--audit", audit.string(), "--count",
                  "5"});
    ::unsetenv("GNUPGHOME");

    std::map<std::string, QJsonObject> states;
    for (std::size_t slot = 0; slot < 4; ++slot) {
        Put(slot, "kt522", "052200000000010" + std::to_string(slot));
    }
    ASSERT_EQ(Records(4).size(), 4u);
    // The fifth token, a KT-521, where the first was.
    states["0522000000000100"] = sims[0]->State();
    sims[0].reset();
    ASSERT_TRUE(bench::WaitForCard(kReaders[0].name, false));
    Put(0, "kt521", "0521000000000104");
    const Ended ended = End(std::nullopt);
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
    for (std::size_t slot = 0; slot < 4; ++slot) {
        states[StringField(sims[slot]->State(), "serial")] = sims[slot]->State();
    }

    ASSERT_EQ(ended.records.size(), 5u);
    const std::vector<Json> auditLines = [&] {
        std::vector<Json> lines;
        std::istringstream text(ReadFile(audit));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(Json::parse(line, nullptr, false));
        }
        return lines;
    }();
    ASSERT_EQ(auditLines.size(), 5u);
    std::vector<std::string> codes;
    int kt521 = 0;
    for (const Json& record : ended.records) {
        const std::string serial = record.value("serial", "");
        SCOPED_TRACE(serial);
        kt521 += record["model"] == "KT-521" ? 1 : 0;
        EXPECT_EQ(record["outcome"], "initialized");
        EXPECT_FALSE(record.contains("unblock_code"));
        const Json& sealed = record["unblock_code_sealed"];
        ASSERT_TRUE(sealed.is_object()) << record.dump();
        ASSERT_TRUE(sealed["age"].is_string());
        ASSERT_TRUE(sealed["openpgp"].is_string());
        const std::string code = bench::OpenWithAge(sealed["age"], ageKeeper, dir);
        EXPECT_EQ(code.size(), 8u) << "the age message does not open to a code";
        EXPECT_TRUE(bench::OpenWithGpg(sealed["openpgp"], home, dir) == code)
            << "the OpenPGP message opens to another code";
        ASSERT_TRUE(states.contains(serial));
        EXPECT_TRUE(StringField(KeyEntry(states[serial], "06"), "value") == HexForms(code)[0])
            << "key 06 does not hold the sealed code";
        // The audit file is the keepers' escrow: the same sealed code.
        const auto line = std::find_if(auditLines.begin(), auditLines.end(), [&](const Json& l) {
            return l.value("serial", "") == serial;
        });
        ASSERT_NE(line, auditLines.end());
        EXPECT_EQ((*line)["unblock_code_sealed"], sealed);
        codes.push_back(code);
    }
    EXPECT_EQ(kt521, 1);
    bench::StopGpgAgent(home);

    std::vector<std::pair<std::string, std::string>> places = {
        {"standard output", ReadFile(dir / "out")},
        {"standard error", ended.err},
        {"the audit file", ReadFile(audit)},
    };
    int entries = 0;
    for (const bench::JournalEntry& entry : journal.Entries()) {
        std::string text;
        for (const auto& [name, value] : entry) {
            text += name + "=" + value + "\n";
        }
        entries += text.find("KTINIT_UNBLOCK_CODE_SEALED=") != std::string::npos ? 1 : 0;
        places.emplace_back("the journal", text);
    }
    EXPECT_EQ(entries, 5) << "a journal entry with the sealed code for each token";
    for (const std::string& code : codes) {
        std::vector<std::string> forms = HexForms(code);
        forms.push_back(code);
        for (const auto& [where, text] : places) {
            for (const std::string& form : forms) {
                EXPECT_EQ(text.find(form), std::string::npos) << "a code in plain in " << where;
            }
        }
    }
}

// Sealing that fails once the station serves (here age, which sealed the
// first token's code, then fails): the token gets a record that says so and
// not one command, and the station takes no further token and ends by itself
// with 79 after its summary.
TEST_F(StationTest, SealingThatFailsStartsNoRunAndStopsTheStation) {
    KTINIT_REQUIRE_KEEPER_TOOLS();
    const bench::AgeKeeper keeper = bench::MakeAgeKeeper(dir);
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    const std::string path = std::getenv("PATH");
    {
        std::ofstream script(bin / "age");
        script << "#!/bin/sh\nif [ -e '" << (dir / "fail").string()
               << "' ]; then echo 'age: error: no space left on device' >&2; exit 1; fi\n"
               << "PATH='" << path << "' exec age \"$@\"\n";
    }
    fs::permissions(bin / "age", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    StartStation({"--unblock-code", "random", "--seal-to", "age:" + keeper.recipient});
    ::setenv("PATH", path.c_str(), 1);

    Put(0, "kt521", "0521000000000110");
    ASSERT_EQ(Records(1).size(), 1u);
    { std::ofstream(dir / "fail") << ""; }
    Put(1, "kt522", "0522000000000111");
    const Ended ended = End(std::nullopt);
    EXPECT_EQ(ended.ExitCode(), 79) << ended.err;
    ASSERT_EQ(ended.records.size(), 2u);
    EXPECT_EQ(ended.records[0]["outcome"], "initialized");
    EXPECT_TRUE(ended.records[0]["unblock_code_sealed"].contains("age"));
    const Json& failed = ended.records[1];
    EXPECT_EQ(failed["serial"], nullptr);
    EXPECT_EQ(failed["outcome"], "failed");
    EXPECT_EQ(failed.value("error", "").rfind("Не вдалося запечатати код розблокування", 0), 0u)
        << failed.dump();
    EXPECT_FALSE(failed.contains("unblock_code"));
    EXPECT_FALSE(failed.contains("unblock_code_sealed"));
    EXPECT_EQ(Apdus(1), 0) << "a command was sent to the token whose code was not sealed";
    EXPECT_NE(ended.err.find(Summary(1, 0, 1, 0)), std::string::npos) << ended.err;
}

// Every bad keeper or combination is refused with its status before any
// card is touched, by the station and by a batch alike.
TEST_F(StationTest, BadKeepersAreRefusedBeforeAnyCardIsTouched) {
    KTINIT_REQUIRE_KEEPER_TOOLS();
    Put(0, "kt522", "0522000000000120");
    ASSERT_TRUE(bench::WaitForCard(kReaders[0].name, true));
    const bench::AgeKeeper keeper = bench::MakeAgeKeeper(dir);
    const std::string age = "age:" + keeper.recipient;
    // An empty keyring of the user's: no key is found in it.
    const fs::path home = dir / "gnupg";
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    fs::create_directory(dir / "empty");
    { std::ofstream(dir / "key", std::ios::binary) << std::string(16, '\x5A'); }
    const std::string random[] = {"--unblock-code", "random"};
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        // The program's PATH, when not the test's.
        std::string path;
    } cases[] = {
        {"no code to seal", {"--seal-to", age}, 64, {}},
        {"administrative-key mode",
         {"--admin-key-file", (dir / "key").string(), "--seal-to", age},
         64,
         {}},
        {"empty recipient", {random[0], random[1], "--seal-to", ""}, 64, {}},
        {"keyring without --seal-to",
         {random[0], random[1], "--seal-keyring", (dir / "key").string()},
         64,
         {}},
        {"empty keyring path",
         {random[0], random[1], "--seal-to", age, "--seal-keyring", ""},
         64,
         {}},
        {"malformed age recipient", {random[0], random[1], "--seal-to", "age:age1keeper"}, 65, {}},
        {"short fingerprint",
         {random[0], random[1], "--seal-to", "openpgp:" + std::string(39, 'A')},
         65,
         {}},
        {"no such key",
         {random[0], random[1], "--seal-to", "openpgp:" + std::string(40, 'A')},
         65,
         {}},
        {"no recipients file",
         {random[0], random[1], "--seal-to", "age-file:" + (dir / "missing").string()},
         66,
         {}},
        {"no keyring file",
         {random[0], random[1], "--seal-to", "openpgp:" + std::string(40, 'A'), "--seal-keyring",
          (dir / "missing").string()},
         66,
         {}},
        {"no age program", {random[0], random[1], "--seal-to", age}, 69, (dir / "empty").string()},
    };
    { std::ofstream(dir / "fd3", std::ios::binary) << kPin; }
    for (const auto& c : cases) {
        for (const bool station : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (station ? ", station" : ", batch"));
            std::vector<std::string> argv = {"/bin/sh",
                                             "-c",
                                             "exec \"$0\" \"$@\" 3<'" + (dir / "fd3").string() +
                                                 "' </dev/null >/dev/null 2>'" +
                                                 (dir / "err").string() + "'",
                                             KTINIT_CLI_PROGRAM,
                                             "init",
                                             "--yes",
                                             "--pin",
                                             "fd:3"};
            if (station) {
                argv.insert(argv.end(), {"--wait", "--include-present"});
            } else {
                argv.insert(argv.end(), {"-r", kReaders[0].name});
            }
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const std::string path = std::getenv("PATH");
            ::setenv("GNUPGHOME", home.c_str(), 1);
            if (!c.path.empty()) {
                ::setenv("PATH", c.path.c_str(), 1);
            }
            ChildProcess refused(argv, ChildProcess::Io{});
            ::setenv("PATH", path.c_str(), 1);
            ::unsetenv("GNUPGHOME");
            const std::optional<int> status = refused.WaitForExit(kBound);
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, c.status)
                << ReadFile(dir / "err");
        }
    }
    bench::StopGpgAgent(home);
    EXPECT_EQ(Apdus(0), 0) << "a refused invocation touched the card";
}

// A pipe nobody reads, full before the station writes its first record: the
// station's standard output stalls.
class StalledPipe {
  public:
    explicit StalledPipe(const fs::path& path) : path(path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(reader, 0);
        EXPECT_GE(writer, 0);
        const std::string filler(4096, 'x');
        while (::write(writer, filler.data(), filler.size()) > 0) {
        }
        ::close(writer);
    }
    ~StalledPipe() { ::close(reader); }
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    // Reads until the writer is gone (for at most kBound), and returns what
    // came after the filler: the station's lines.
    std::string ReadToEnd() {
        const auto until = std::chrono::steady_clock::now() + kBound;
        std::string text;
        std::array<char, 4096> buffer{};
        while (std::chrono::steady_clock::now() < until) {
            pollfd ready{reader, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = ::read(reader, buffer.data(), buffer.size());
            if (n == 0) {
                break;
            }
            if (n > 0) {
                text.append(buffer.data(), static_cast<std::size_t>(n));
            }
        }
        const std::size_t lines = text.find_first_not_of('x');
        return lines == std::string::npos ? std::string() : text.substr(lines);
    }

    const fs::path path;
    int reader = -1;
};

// Until the card holds the station's PIN: its run wrote its last key.
bool HoldsThePin(bench::TokenSim& sim) {
    std::string hex;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string padded = kPin;
    padded.resize(8, '\xFF');
    for (const unsigned char c : padded) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return bench::StringField(bench::KeyEntry(sim.State(), "05"), "value") == hex;
}

// With standard output stalled, the first SIGTERM is still told on standard
// error, and the second ends the station at once.
TEST_F(StationTest, TwoSignalsEndAStationWhoseOutputIsStalled) {
    StalledPipe pipe(dir / "out.fifo");
    StartStation({}, pipe.path.string());
    Put(0, "kt521", "0521000000000080");
    ASSERT_TRUE(WaitFor([&] { return HoldsThePin(*sims[0]); }));
    // Its record is being written by now, into the full pipe.
    std::this_thread::sleep_for(500ms);
    program->Signal(SIGTERM);
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(dir / "err").find("нові носії не приймаються") != std::string::npos;
    })) << "the first signal was not told";
    program->Signal(SIGTERM);
    const std::optional<int> status = program->WaitForExit(5000ms);
    ASSERT_TRUE(status.has_value()) << "still running after the second signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
        << bench::DescribeWaitStatus(*status);
}

// A signal once the station stopped serving, its last record still on its
// way out: the record, the summary and the status are not lost.
TEST_F(StationTest, ASignalAfterServingEndedLosesNeitherRecordNorSummary) {
    StalledPipe pipe(dir / "out.fifo");
    StartStation({"--count", "1"}, pipe.path.string());
    Put(0, "kt521", "0521000000000090");
    ASSERT_TRUE(WaitFor([&] { return HoldsThePin(*sims[0]); }));
    // The count is reached: the station stops serving and waits for its
    // record to be written.
    std::this_thread::sleep_for(500ms);
    program->Signal(SIGTERM);
    std::this_thread::sleep_for(500ms);
    const std::string lines = pipe.ReadToEnd();
    const Ended ended = End(std::nullopt);
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err << bench::DescribeWaitStatus(*ended.waitStatus);
    EXPECT_NE(ended.err.find(Summary(1, 0, 0, 0)), std::string::npos) << ended.err;
    const Json record = Json::parse(lines, nullptr, false);
    EXPECT_EQ(record.is_object() ? record["outcome"] : Json(), "initialized") << lines;
}

// Tokens one after another on the contexts the station keeps per reader: a new
// token put in at once where the one before was taken out, the same token put
// back into the reader it had just left, in one reader and across readers.
// Every run is an initialization (--again).
TEST_F(StationTest, TokensInARowOnTheReadersContextsAreEachInitialized) {
    StartStation({"--again"});
    constexpr int kSteps = 12;
    std::size_t records = 0;
    for (int step = 0; step < kSteps; ++step) {
        // Three steps in a reader, then the next reader; the middle one puts
        // the same token back.
        const std::size_t slot = static_cast<std::size_t>(step / 3) % 4;
        if (step % 3 == 1) {
            sims[slot]->Remove();
            ASSERT_TRUE(bench::WaitForCard(kReaders[slot].name, false));
            sims[slot]->Insert();
        } else {
            Put(slot, "kt521", "05210000000001" + std::to_string(10 + step));
        }
        ++records;
        ASSERT_EQ(Records(records).size(), records) << ReadFile(dir / "err");
    }
    const Ended ended = End();
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
    ASSERT_EQ(ended.records.size(), records);
    for (const Json& record : ended.records) {
        EXPECT_EQ(record["outcome"], "initialized") << record;
    }
}

// The service restarts under a station: it establishes its contexts anew and
// goes on serving, in the reader it served before the restart too. The bench's
// cards are out after a restart until put in again; whether the station sees
// the first one out in between or not, it is never initialized twice.
TEST_F(StationTest, StationGoesOnAcrossARestartOfTheService) {
    StartStation({});
    Put(0, "kt521", "0521000000000060");
    ASSERT_EQ(Records(1).size(), 1u);

    pcscd->Start(bench::ConfigDir(bench::kReadersTwo));
    ASSERT_TRUE(bench::WaitForCard(kReaders[0].name, false));
    sims[0]->Insert();
    ASSERT_TRUE(bench::WaitForCard(kReaders[0].name, true));
    Put(1, "kt521", "0521000000000061");
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(dir / "out").find("0521000000000061") != std::string::npos;
    })) << ReadFile(dir / "err");
    Put(0, "kt521", "0521000000000062");
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(dir / "out").find("0521000000000062") != std::string::npos;
    })) << ReadFile(dir / "err");

    const Ended ended = End();
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
    int initialized = 0;
    for (const Json& record : ended.records) {
        initialized += record["outcome"] == "initialized" ? 1 : 0;
        if (record["serial"] == "0521000000000060" && &record != &ended.records.front()) {
            EXPECT_EQ(record["outcome"], "skipped");
        }
    }
    EXPECT_EQ(initialized, 3) << ReadFile(dir / "out");
}

// As many readers as pcscd serves: with the notification that is one state
// more than the service takes in one wait. The station watches them all; a
// token put into the last one is initialized.
class SixteenReaderStationTest : public StationTest {
  protected:
    static void SetUpTestSuite() {
        pcscd = std::make_unique<bench::Pcscd>(bench::ConfigDir(bench::kReadersSixteen));
    }
    void TearDown() override {
        last.reset();
        StationTest::TearDown();
        ASSERT_TRUE(bench::WaitForCard(bench::SixteenReaders().back().name, false));
    }

    std::unique_ptr<bench::TokenSim> last;
};

TEST_F(SixteenReaderStationTest, TokenInTheSixteenthReaderIsInitialized) {
    const bench::VirtualReader reader = bench::SixteenReaders().back();
    StartStation({});
    last = std::make_unique<bench::TokenSim>(
        bench::TokenSim::Options{reader.port,
                                 "kt522",
                                 true,
                                 {"--card-password", kPassword, "--serial", "0522000000000070"}});
    const std::vector<Json> records = Records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["reader"], reader.name);
    EXPECT_EQ(records[0]["outcome"], "initialized");

    const Ended ended = End();
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
    EXPECT_NE(ended.err.find(Summary(1, 0, 0, 0)), std::string::npos) << ended.err;
}

// Its own service: the mute token of the signal test may hold the last
// reader for a while, and this test needs all four.
class SerialListStationTest : public StationTest {
  protected:
    void WriteList(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
    }

    // Out and in again: the token arrives anew.
    void Reinsert(std::size_t slot) {
        sims[slot]->Remove();
        ASSERT_TRUE(bench::WaitForCard(kReaders[slot].name, false));
        sims[slot]->Insert();
    }

    // Sends SIGHUP and waits until the station told `told` on standard error
    // once more than it had.
    void Hangup(const std::string& told) {
        const auto count = [&] {
            const std::string err = ReadFile(dir / "err");
            std::size_t n = 0;
            for (std::size_t at = err.find(told); at != std::string::npos;
                 at = err.find(told, at + 1)) {
                ++n;
            }
            return n;
        };
        const std::size_t before = count();
        program->Signal(SIGHUP);
        ASSERT_TRUE(WaitFor([&] { return count() > before; })) << ReadFile(dir / "err");
    }
};

constexpr char kDeniedText[] = "Серійний номер носія є у списку заборонених (--deny-serials)";
constexpr char kNotAllowedText[] =
    "Серійного номера носія немає у списку дозволених (--allow-serials)";

// Four tokens, both lists: the two allowed and not denied are initialized, a
// denied one and one the allow list lacks are refused with only their serial
// number read. SIGHUP re-reads the lists and the station serves on: a list
// made malformed is told and the lists in force stay; changed lists apply to
// the next token.
TEST_F(SerialListStationTest, ListsRefuseTokensAndSighupReadsThemAgain) {
    WriteList("allow",
              "# delivery 7\n0521000000000081\n0522000000000082  # box 2\n"
              "0521000000000083\n");
    WriteList("deny", "0521000000000083\n");
    StartStation(
        {"--allow-serials", (dir / "allow").string(), "--deny-serials", (dir / "deny").string()});
    const char* const serials[] = {"0521000000000081", "0522000000000082", "0521000000000083",
                                   "0522000000000084"};
    for (std::size_t slot = 0; slot < 4; ++slot) {
        Put(slot, slot % 2 == 0 ? "kt521" : "kt522", serials[slot]);
    }
    std::map<std::string, Json> bySerial;
    for (const Json& record : Records(4)) {
        bySerial[record.value("serial", "")] = record;
    }
    ASSERT_EQ(bySerial.size(), 4u) << ReadFile(dir / "out");
    const std::pair<const char*, const char*> expected[] = {
        {"initialized", nullptr},
        {"initialized", nullptr},
        {"refused", kDeniedText},
        {"refused", kNotAllowedText},
    };
    for (std::size_t slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(serials[slot]);
        const Json& record = bySerial[serials[slot]];
        EXPECT_EQ(record["outcome"], expected[slot].first);
        if (expected[slot].second != nullptr) {
            EXPECT_EQ(record["error"], expected[slot].second);
            EXPECT_EQ(Apdus(slot), 1) << "more than the serial number was sent";
        }
    }

    // The deny list now has a bad line: the old lists stay, the last token
    // is refused again.
    WriteList("allow",
              "0521000000000081\n0522000000000082\n0521000000000083\n"
              "0522000000000084\n");
    WriteList("deny", "0521000000000083\nbox 3 returned\n");
    Hangup("чинні списки серійних номерів залишено");
    const std::string err = ReadFile(dir / "err");
    EXPECT_NE(err.find("--deny-serials: рядок 2 "), std::string::npos) << err;
    EXPECT_EQ(err.find("box 3"), std::string::npos) << err;
    Reinsert(3);
    std::vector<Json> records = Records(5);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[4]["outcome"], "refused");
    EXPECT_EQ(Apdus(3), 2);

    // Mended: the token the allow list lacked and the one denied are taken.
    WriteList("deny", "# none returned\n");
    Hangup("списки серійних номерів перечитано");
    Reinsert(3);
    ASSERT_EQ(Records(6).size(), 6u);
    Reinsert(2);
    records = Records(7);
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[5]["serial"], serials[3]);
    EXPECT_EQ(records[5]["outcome"], "initialized");
    EXPECT_EQ(records[6]["serial"], serials[2]);
    EXPECT_EQ(records[6]["outcome"], "initialized");

    const Ended ended = End();
    EXPECT_EQ(ended.ExitCode(), 0) << ended.err;
    EXPECT_NE(ended.err.find(Summary(4, 0, 0, 0, 3)), std::string::npos) << ended.err;
}

}  // namespace
