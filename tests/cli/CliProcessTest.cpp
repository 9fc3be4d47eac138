// The built ktinit-cli as a child process on the hermetic bench: pcscd with
// four virtual readers and a token simulator in each that a test fills. What
// the program printed is read from its output, what it did from each card's
// state. Card states and the program's input hold codes: nothing here prints
// them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"

namespace {

using bench::MachineRoot;

namespace fs = std::filesystem;
using bench::ChildProcess;
using bench::KeyEntry;
using bench::StringField;
using Json = nlohmann::json;

constexpr char kPasswordVariable[] = "KTINIT_CARD_PASSWORD";
// Test values only; never printed.
constexpr char kPassword[] = "27182818";
constexpr char kPin[] = "4739";
constexpr uid_t kOrdinaryUser = 65534;
constexpr auto kExitTimeout = std::chrono::seconds(60);

const bench::VirtualReader kReaders[] = {bench::kReaderA0, bench::kReaderA1, bench::kReaderB0,
                                         bench::kReaderB1};

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string HexOf(const std::string& text, std::size_t size, char fill) {
    std::string padded = text;
    padded.resize(size, fill);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const unsigned char c : padded) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

// "2024-05-01T09:30:00.125Z" as seconds since the epoch.
double SecondsOf(const std::string& time) {
    std::tm utc{};
    std::istringstream(time) >> std::get_time(&utc, "%Y-%m-%dT%H:%M:%S");
    const std::size_t dot = time.find('.');
    const double fraction = dot == std::string::npos ? 0.0 : std::stod(time.substr(dot, 4));
    return static_cast<double>(::timegm(&utc)) + fraction;
}

struct Token {
    std::size_t slot;  // index into kReaders
    std::string atr;   // "kt521", "kt522" or hex
    std::vector<std::string> faults;
};

struct Finished {
    std::optional<int> status;  // the exit code; nothing when it did not exit normally
    std::string out;
    std::string err;
    std::vector<Json> records;
};

class CliBench : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        pcscd = std::make_unique<bench::Pcscd>(bench::ConfigDir(bench::kReadersTwo));
    }
    static void TearDownTestSuite() { pcscd.reset(); }

    void SetUp() override {
        std::string pattern = "/tmp/ktinit-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The program of an ordinary user reads its copy from here.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        ::setenv(kPasswordVariable, kPassword, 1);
    }
    void TearDown() override {
        for (auto& sim : sims) {
            if (sim) {
                sim.reset();
            }
        }
        for (const bench::VirtualReader& reader : kReaders) {
            bench::WaitForCard(reader.name, false);
        }
        fs::remove_all(dir);
    }

    void Insert(const std::vector<Token>& tokens) {
        for (const Token& token : tokens) {
            std::vector<std::string> args = token.faults;
            if (token.atr == "kt521" || token.atr == "kt522") {
                args.insert(args.end(), {"--card-password", kPassword});
            }
            sims[token.slot] = std::make_unique<bench::TokenSim>(
                bench::TokenSim::Options{kReaders[token.slot].port, token.atr, true, args});
        }
        for (const Token& token : tokens) {
            ASSERT_TRUE(bench::WaitForCard(kReaders[token.slot].name, true));
        }
    }

    // Starts the program with `args`; its descriptor 3 reads `fd3`, its
    // standard input is /dev/null, its output goes to files of the test.
    ChildProcess Start(const std::vector<std::string>& args, const std::string& fd3,
                       bool asOrdinaryUser = false) {
        { std::ofstream(dir / "fd3", std::ios::binary) << fd3; }
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "exec \"$0\" \"$@\" 3<'" + (dir / "fd3").string() +
                                             "' </dev/null >'" + (dir / "out").string() + "' 2>'" +
                                             (dir / "err").string() + "'"};
        if (asOrdinaryUser && MachineRoot()) {
            const fs::path program = dir / "ktinit-cli";
            fs::copy_file(KTINIT_CLI_PROGRAM, program);
            fs::permissions(program,
                            fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            argv.insert(argv.end(), {"setpriv", "--reuid=" + std::to_string(kOrdinaryUser),
                                     "--regid=" + std::to_string(kOrdinaryUser), "--clear-groups",
                                     program.string()});
        } else {
            argv.push_back(KTINIT_CLI_PROGRAM);
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProcess(argv, {});
    }

    Finished Wait(ChildProcess& program) {
        Finished finished;
        const std::optional<int> status = program.WaitForExit(
            std::chrono::duration_cast<std::chrono::milliseconds>(kExitTimeout));
        EXPECT_TRUE(status.has_value()) << "the program did not end";
        if (status && WIFEXITED(*status)) {
            finished.status = WEXITSTATUS(*status);
        } else if (status) {
            ADD_FAILURE() << bench::DescribeWaitStatus(*status);
        }
        finished.out = ReadFile(dir / "out");
        finished.err = ReadFile(dir / "err");
        std::istringstream lines(finished.out);
        for (std::string line; std::getline(lines, line);) {
            finished.records.push_back(Json::parse(line, nullptr, false));
        }
        return finished;
    }

    Finished Run(const std::vector<std::string>& args, const std::string& fd3 = kPin) {
        ChildProcess program = Start(args, fd3);
        return Wait(program);
    }

    static inline std::unique_ptr<bench::Pcscd> pcscd;
    std::unique_ptr<bench::TokenSim> sims[4];
    fs::path dir;
};

TEST_F(CliBench, ListNamesEachReadersStateAndEachTokensSerial) {
    Insert({{0, "kt521", {}}, {2, "kt522", {}}, {3, "3B021450", {}}});
    const Finished list = Run({"list", "--json"});

    ASSERT_EQ(list.status, 0) << list.err;
    ASSERT_EQ(list.records.size(), 4u) << list.out;
    const std::map<std::string, std::string> states = {{bench::kReaderA0.name, "kt521"},
                                                       {bench::kReaderA1.name, "empty"},
                                                       {bench::kReaderB0.name, "kt522"},
                                                       {bench::kReaderB1.name, "unknown"}};
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& record = list.records[i];
        SCOPED_TRACE(kReaders[i].name);
        EXPECT_EQ(record["schema"], 1);
        EXPECT_EQ(record["reader"], kReaders[i].name);
        EXPECT_EQ(record["state"], states.at(kReaders[i].name));
        if (!sims[i]) {
            EXPECT_EQ(record["atr"], nullptr);
            EXPECT_EQ(record["serial"], nullptr);
            continue;
        }
        const QJsonObject state = sims[i]->State();
        EXPECT_EQ(record["atr"], StringField(state, "atr")) << "the ATR the card answers with";
        if (record["state"] == "unknown") {
            EXPECT_EQ(record["serial"], nullptr);
            // A card of another kind is not even asked.
            EXPECT_EQ(state.value("apdus").toInt(), 0);
        } else {
            EXPECT_EQ(record["serial"], StringField(state, "serial"));
            // The serial number's one command, nothing written.
            EXPECT_EQ(state.value("apdus").toInt(), 1);
            EXPECT_TRUE(state.value("writes").toArray().isEmpty());
        }
    }
}

TEST_F(CliBench, InitAllInitializesFourTokensAtOnce) {
    Insert({{0, "kt522", {}}, {1, "kt522", {}}, {2, "kt522", {}}, {3, "kt522", {}}});
    std::vector<QJsonObject> before;
    for (auto& sim : sims) {
        before.push_back(sim->State());
    }
    const Finished init = Run({"init", "--all", "--yes", "--pin", "fd:3", "--unblock-code",
                               "random", "--pin-tries", "0x5", "--label", "Каса 3", "--json"});

    ASSERT_EQ(init.status, 0) << init.err;
    ASSERT_EQ(init.records.size(), 4u) << "one line per token";
    EXPECT_EQ(init.out.find(kPin), std::string::npos) << "the PIN was printed";
    EXPECT_EQ(init.err.find(kPin), std::string::npos) << "the PIN was printed";
    std::vector<std::pair<double, double>> spans;
    for (const Json& record : init.records) {
        ASSERT_TRUE(record.is_object()) << "a line that is no JSON object";
        const auto slot = std::find_if(std::begin(kReaders), std::end(kReaders),
                                       [&](const auto& r) { return record["reader"] == r.name; });
        ASSERT_NE(slot, std::end(kReaders));
        const std::size_t i = static_cast<std::size_t>(slot - std::begin(kReaders));
        SCOPED_TRACE(kReaders[i].name);
        const QJsonObject state = sims[i]->State();
        EXPECT_EQ(record["model"], "KT-522");
        EXPECT_EQ(record["outcome"], "initialized");
        EXPECT_EQ(record["error"], nullptr);
        EXPECT_EQ(record["error_code"], nullptr);
        EXPECT_EQ(record["pin_tries"], 5);
        EXPECT_EQ(record["label"], "Каса 3");
        EXPECT_EQ(record["serial"], StringField(state, "serial"));
        ASSERT_TRUE(record["unblock_code"].is_string());
        const std::string code = record["unblock_code"];
        EXPECT_EQ(code.size(), 8u);
        EXPECT_TRUE(std::all_of(code.begin(), code.end(), ::isdigit)) << "not 8 digits";

        const QJsonObject pin = KeyEntry(state, "05");
        EXPECT_TRUE(StringField(pin, "value") == HexOf(kPin, 8, '\xFF'))
            << "key 05 does not hold the new PIN";
        EXPECT_EQ(StringField(pin, "tryCounter"), "55");
        const QJsonObject puk = KeyEntry(state, "06");
        EXPECT_TRUE(StringField(puk, "value") == HexOf(code, 8, '\xFF'))
            << "key 06 does not hold the printed unblock code";
        EXPECT_EQ(StringField(puk, "tryCounter"), "33");
        EXPECT_EQ(StringField(state.value("label").toObject(), "text"), "Каса 3");
        EXPECT_EQ(StringField(state, "counters"),
                  bench::CountersPlusOne(StringField(before[i], "counters")));

        // Start and end of each run on the program's clock.
        const double endSeconds = SecondsOf(record["time"]);
        const double startSeconds = endSeconds - record["duration_ms"].get<double>() / 1000.0;
        spans.emplace_back(startSeconds, endSeconds);
    }
    // Every run began before any ended: they went on side by side.
    double latestStart = 0;
    double earliestEnd = 1e18;
    for (const auto& [start, end] : spans) {
        latestStart = std::max(latestStart, start);
        earliestEnd = std::min(earliestEnd, end);
    }
    EXPECT_LT(latestStart, earliestEnd) << "the runs did not overlap";
}

// A reader of the output that went away before the record was written: the
// run is neither cut nor its outcome changed.
TEST_F(CliBench, ClosedOutputPipeNeverEndsARun) {
    Insert({{0, "kt521", {}}});
    { std::ofstream(dir / "fd3", std::ios::binary) << kPin; }
    // The pipe's reader ends at once; the program's status goes to a file.
    ChildProcess shell(
        {"/bin/sh", "-c",
         "{ \"$0\" \"$@\" 3<'" + (dir / "fd3").string() + "' </dev/null 2>'" +
             (dir / "err").string() + "'; echo $? >'" + (dir / "status").string() + "'; } | exit 0",
         KTINIT_CLI_PROGRAM, "init", "-r", kReaders[0].name, "-y", "--pin", "fd:3", "--json"},
        {});
    const std::optional<int> ended =
        shell.WaitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(kExitTimeout));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ReadFile(dir / "status"), "0\n") << ReadFile(dir / "err");
    EXPECT_TRUE(StringField(KeyEntry(sims[0]->State(), "05"), "value") == HexOf(kPin, 8, '\xFF'))
        << "key 05 does not hold the new PIN";
}

struct StatusCase {
    const char* name;
    std::vector<Token> tokens;
    std::vector<std::string> args;  // "{dir}" stands for the test's folder
    std::string pin = kPin;
    bool withPassword = true;
    int status;
    // What the text on standard error says, or the record's outcome.
    std::string says;
    // Whether no command at all reached the card.
    bool nothingSent;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class CliStatusTest : public CliBench, public testing::WithParamInterface<StatusCase> {};

TEST_P(CliStatusTest, EndsWithItsStatus) {
    const StatusCase& c = GetParam();
    Insert(c.tokens);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    if (!c.withPassword) {
        ::unsetenv(kPasswordVariable);
    }
    std::vector<std::string> args = {"init"};
    if (std::find(c.args.begin(), c.args.end(), "--pin") == c.args.end()) {
        args.insert(args.end(), {"--pin", "fd:3"});
    }
    for (std::string arg : c.args) {
        if (const std::size_t at = arg.find("{dir}"); at != std::string::npos) {
            arg.replace(at, 5, dir.string());
        }
        args.push_back(arg);
    }
    const Finished run = Run(args, c.pin);

    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.says.rfind("outcome:", 0) == 0) {
        ASSERT_EQ(run.records.size(), 1u) << run.out;
        EXPECT_EQ(run.records[0]["outcome"], c.says.substr(8)) << run.out;
        EXPECT_TRUE(run.records[0]["error"].is_string());
    } else {
        EXPECT_EQ(run.err.rfind("ktinit-cli: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_EQ(run.err.find(c.pin), std::string::npos) << "the PIN is in an error text";
    for (const Token& token : c.tokens) {
        const int apdus = sims[token.slot]->State().value("apdus").toInt();
        if (c.nothingSent) {
            EXPECT_EQ(apdus, 0) << "a command reached the card";
        } else {
            EXPECT_GT(apdus, 0);
        }
    }
}

const std::string kA0 = bench::kReaderA0.name;

INSTANTIATE_TEST_SUITE_P(
    Statuses, CliStatusTest,
    testing::Values(
        StatusCase{
            "NoTerminalNoYes", {{0, "kt521", {}}}, {"-r", kA0}, kPin, true, 64, "--yes", true},
        StatusCase{"PinOfThree",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y"},
                   "473",
                   true,
                   65,
                   "Довжина ПІН-кода не може бути менше 4 символів",
                   true},
        StatusCase{"PinOfNine",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y"},
                   "473947394",
                   true,
                   65,
                   "ПІН-код не може бути довшим за 8 символів",
                   true},
        StatusCase{"WellKnownPinNeverSkipped",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y"},
                   "40719253",
                   true,
                   65,
                   "загальновідомим",
                   true},
        StatusCase{"PinFileMissing",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--pin", "file:{dir}/missing"},
                   kPin,
                   true,
                   66,
                   "Файл не знайдено",
                   true},
        StatusCase{"KeyFileIsAFifo",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-key-file", "{dir}/fifo"},
                   kPin,
                   true,
                   65,
                   "16 байтів",
                   true},
        StatusCase{"UnknownReader",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-r", "No Such Reader", "-y"},
                   kPin,
                   true,
                   69,
                   "No Such Reader",
                   true},
        StatusCase{"NoCardPassword",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y"},
                   kPin,
                   false,
                   78,
                   "KTINIT_CARD_PASSWORD",
                   true},
        // A KT-521 sends its preparation's record writes before the password,
        // and the card refuses them: nothing was written.
        StatusCase{"Kt521PasswordRefused",
                   {{0, "kt521", {"--wrong-password"}}},
                   {"-r", kA0, "-y", "--json"},
                   kPin,
                   true,
                   10,
                   "outcome:failed",
                   false},
        // A KT-522 checks the password before its first write.
        StatusCase{"Kt522PasswordRefused",
                   {{0, "kt522", {"--wrong-password"}}},
                   {"-r", kA0, "-y", "--json"},
                   kPin,
                   true,
                   10,
                   "outcome:failed",
                   false},
        // The counters are the first write of a KT-522 (the 6th command of its
        // script, after the serial number's).
        StatusCase{"PulledAfterAWrite",
                   {{0, "kt522", {"--vanish-after", "7"}}},
                   {"-r", kA0, "-y", "--json"},
                   kPin,
                   true,
                   11,
                   "outcome:partly-initialized",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// While a run waits on its card: the command line holds no secret, another
// process of the same user cannot read the environment block (nor would it
// find the card password there), no core file can be written, and a
// termination signal lets the run finish and be recorded.
TEST_F(CliBench, SecretsAndSignalsWhileARunIsInProgress) {
    // Mute from the 4th command on, for long enough to look; then the session
    // is dropped and the run fails with nothing written.
    Insert({{0, "kt522", {"--mute-after", "3", "--mute-ms", "3000"}}});
    ::setenv("KTINIT_CLI_TEST_MARK", "1", 1);
    ChildProcess program = Start({"init", "-r", kA0, "-y", "--pin", "fd:3", "--json"}, kPin,
                                 /*asOrdinaryUser=*/true);
    for (int i = 0; i < 200 && sims[0]->State().value("apdus").toInt() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(sims[0]->State().value("apdus").toInt(), 3) << "the run did not reach the card";
    ASSERT_TRUE(program.Running());

    const std::string proc = "/proc/" + std::to_string(program.Pid());
    const std::string cmdline = ReadFile(proc + "/cmdline");
    EXPECT_NE(cmdline.find("fd:3"), std::string::npos) << "not the program's command line";
    EXPECT_EQ(cmdline.find(kPin), std::string::npos);
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
    const std::string environ = ReadFile(proc + "/environ");
    EXPECT_EQ(environ.find(kPassword), std::string::npos)
        << "the environment block still holds the card password";
    if (MachineRoot()) {
        struct stat info {};
        ASSERT_EQ(::stat((proc + "/environ").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << "the program is dumpable: its user may read its memory";
        EXPECT_NE(environ.find("KTINIT_CLI_TEST_MARK=1"), std::string::npos)
            << "not the program's environment block";
    }
    std::string coreLimit;
    std::istringstream limits(ReadFile(proc + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max core file size", 0) == 0) {
            coreLimit = line;
        }
    }
    EXPECT_NE(coreLimit.find(" 0 "), std::string::npos) << coreLimit;

    program.Signal(SIGTERM);
    const Finished run = Wait(program);
    EXPECT_EQ(run.status, 10) << run.err;
    ASSERT_EQ(run.records.size(), 1u) << "the run was not recorded";
    EXPECT_EQ(run.records[0]["outcome"], "failed");
}

}  // namespace
