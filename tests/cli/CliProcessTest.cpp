// The built ktinit-cli as a child process on the hermetic bench: pcscd with
// four virtual readers and a token simulator in each that a test fills. What
// the program printed is read from its output, what it did from each card's
// state. Card states and the program's input hold codes: nothing here prints
// them.
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
#include "ChainDigests.h"
#include "ReceivedJournal.h"
#include "SocketFile.h"
#include "TempFolder.h"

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
        bench::UseLocale(bench::kUkrainianLocale);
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
        const std::string out = stdoutTarget.empty() ? (dir / "out").string() : stdoutTarget;
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         prelude + "exec \"$0\" \"$@\" 3<'" +
                                             (dir / "fd3").string() + "' </dev/null >'" + out +
                                             "' 2>'" + (dir / "err").string() + "'"};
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
    // Shell commands run before the program, in its shell.
    std::string prelude;
    // Where the program's standard output goes instead of the test's file.
    std::string stdoutTarget;
};

// One language at a time, the locale's: the help, the parser's errors and the
// program's own messages in Ukrainian under a Ukrainian locale, in English
// under C.
TEST_F(CliBench, TextsFollowTheLocale) {
    struct Said {
        const char* lang;
        std::vector<std::string> args;
        int status;
        // On standard output for --help, else on standard error.
        std::string says;
    };
    const std::vector<std::string> twice = {"init", "-r", "A", "--pin", "fd:3", "--pin", "fd:3"};
    const std::vector<std::string> missing = {"init", "-r",    "No Such Reader",
                                              "-y",   "--pin", "fd:3"};
    const Said cases[] = {
        {"C", twice, 64, "--pin may be given only once"},
        {bench::kUkrainianLocale, twice, 64, "--pin можна вказати лише один раз"},
        {"C", missing, 69, "Reader not found: No Such Reader"},
        {bench::kUkrainianLocale, missing, 69, "Пристрій не знайдено: No Such Reader"},
        {"C", {"init", "--help"}, 0, "the new PIN's source"},
        {bench::kUkrainianLocale, {"init", "--help"}, 0, "джерело нового ПІН-коду"},
        {"C", {"--help"}, 0, "Exit status:"},
        {bench::kUkrainianLocale, {"--help"}, 0, "Код завершення:"},
    };
    for (const Said& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.args.front() + " " + c.args.back());
        bench::UseLocale(c.lang);
        const Finished run = Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string& said = c.status == 0 ? run.out : run.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // Nothing of the other language: Cyrillic only under the Ukrainian
        // locale, and there no parser's English.
        const bool cyrillic =
            said.find("\xd0") != std::string::npos || said.find("\xd1") != std::string::npos;
        EXPECT_EQ(cyrillic, std::string(c.lang) != "C") << said;
        if (std::string(c.lang) != "C") {
            EXPECT_EQ(said.find("Run with --help"), std::string::npos) << said;
            EXPECT_EQ(said.find("required but received"), std::string::npos) << said;
            EXPECT_EQ(said.find("Options:"), std::string::npos) << said;
            EXPECT_EQ(said.find("Subcommands:"), std::string::npos) << said;
        }
    }
}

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
    EXPECT_EQ(bench::WithoutChainDigests(init.out).find(kPin), std::string::npos)
        << "the PIN was printed";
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

// Standard output is the only place a drawn code appears: a record that
// cannot be written there (a full device, a reader of the pipe gone before it)
// is said once on standard error and ends the program with 74. The run itself
// is neither cut nor changed: the card holds the new PIN.
TEST_F(CliBench, ARecordThatCannotBeWrittenEndsWith74) {
    const std::vector<std::string> init = {"init",  "-r",   kReaders[0].name, "-y",
                                           "--pin", "fd:3", "--unblock-code", "random",
                                           "--json"};
    for (const bool closedPipe : {false, true}) {
        SCOPED_TRACE(closedPipe ? "a closed pipe" : "/dev/full");
        Insert({{0, "kt521", {}}});
        std::string err;
        std::optional<int> status;
        if (closedPipe) {
            { std::ofstream(dir / "fd3", std::ios::binary) << kPin; }
            // The pipe's reader ends at once; the program's status goes to a file.
            std::vector<std::string> argv = {"/bin/sh", "-c",
                                             "{ \"$0\" \"$@\" 3<'" + (dir / "fd3").string() +
                                                 "' </dev/null 2>'" + (dir / "err").string() +
                                                 "'; echo $? >'" + (dir / "status").string() +
                                                 "'; } | exit 0",
                                             KTINIT_CLI_PROGRAM};
            argv.insert(argv.end(), init.begin(), init.end());
            ChildProcess shell(argv, {});
            ASSERT_TRUE(shell.WaitForExit(
                std::chrono::duration_cast<std::chrono::milliseconds>(kExitTimeout)));
            const std::string text = ReadFile(dir / "status");
            ASSERT_FALSE(text.empty()) << "no status";
            status = std::stoi(text);
            err = ReadFile(dir / "err");
        } else {
            stdoutTarget = "/dev/full";
            const Finished run = Run(init);
            stdoutTarget.clear();
            status = run.status;
            err = run.err;
        }
        EXPECT_EQ(status, 74) << err;
        const std::string said = "не вдалося записати запис у стандартний вивід";
        const std::size_t at = err.find(said);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(said, at + 1), std::string::npos) << "said more than once";
        EXPECT_TRUE(StringField(KeyEntry(sims[0]->State(), "05"), "value") ==
                    HexOf(kPin, 8, '\xFF'))
            << "key 05 does not hold the new PIN";
        TearDown();
        SetUp();
    }

    // list, whose lines cannot be written either.
    Insert({{0, "kt521", {}}});
    stdoutTarget = "/dev/full";
    const Finished list = Run({"list"});
    EXPECT_EQ(list.status, 74) << list.err;
    EXPECT_NE(list.err.find("не вдалося записати запис у стандартний вивід"), std::string::npos)
        << list.err;

    // audit verify, whose report cannot be written: the line it names is lost.
    const TempFolder folder("ktinit-verify-out");
    const std::string audit = (folder.Path() / "audit.jsonl").string();
    std::ofstream(audit).close();
    const Finished verify = Run({"audit", "verify", audit});
    EXPECT_EQ(verify.status, 74) << verify.err;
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
    // Text that must not appear on standard error: a value standing where a
    // name or a path was asked for.
    std::string hidden = {};
    // Files written into the test's folder first: name and content.
    std::vector<std::pair<std::string, std::string>> files = {};
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class CliStatusTest : public CliBench, public testing::WithParamInterface<StatusCase> {};

TEST_P(CliStatusTest, EndsWithItsStatus) {
    const StatusCase& c = GetParam();
    Insert(c.tokens);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    { std::ofstream(dir / "shared.jsonl", std::ios::binary) << ""; }
    fs::permissions(dir / "shared.jsonl", fs::perms(0664));
    ASSERT_TRUE(MakeSocketFile((dir / "socket").string()));
    for (const auto& [name, content] : c.files) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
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
    // Standard error is shown on a failure unless it may hold a value.
    const std::string err = c.hidden.empty() ? run.err : "(not shown: it may hold a value)";

    EXPECT_EQ(run.status, c.status) << err;
    if (c.says.rfind("outcome:", 0) == 0) {
        ASSERT_EQ(run.records.size(), 1u) << run.out;
        EXPECT_EQ(run.records[0]["outcome"], c.says.substr(8)) << run.out;
        EXPECT_TRUE(run.records[0]["error"].is_string());
    } else {
        EXPECT_EQ(run.err.rfind("ktinit-cli: ", 0), 0u) << err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_EQ(run.err.find(c.pin), std::string::npos) << "the PIN is in an error text";
    if (!c.hidden.empty()) {
        EXPECT_EQ(run.err.find(c.hidden), std::string::npos) << "a value is in an error text";
    }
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
// A test master; never printed.
constexpr char kMasterHex[] = "8c1f5b0e7a2d0a36b1c0e9f8006d5c4b";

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
        // The window's text for a PIN field longer than 8 (its placeholder).
        StatusCase{"PinOfNine",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y"},
                   "473947394",
                   true,
                   65,
                   "Значення ПІН-кода повинно бути вказане",
                   true},
        // The PIN's checks come before the unblock code's, as in the window.
        StatusCase{"ShortPinBeforeLongUnblockCode",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--unblock-code", "file:{dir}/code"},
                   "473",
                   true,
                   65,
                   "Довжина ПІН-кода не може бути менше 4 символів",
                   true,
                   "",
                   {{"code", "123456789"}}},
        StatusCase{"UnblockCodeOfNine",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--unblock-code", "file:{dir}/code"},
                   kPin,
                   true,
                   65,
                   "Довжина Кода розблокування не може бути більше 8 символів",
                   true,
                   "",
                   {{"code", "123456789"}}},
        // A script's unset variable: never taken as the option left out.
        StatusCase{"EmptyAdminKeyFile",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-key-file", ""},
                   kPin,
                   true,
                   64,
                   "--admin-key-file",
                   true},
        StatusCase{"EmptyAudit",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--audit", ""},
                   kPin,
                   true,
                   64,
                   "--audit",
                   true},
        // "env:$KTINIT_CARD_PASSWORD": the password where its variable's
        // name belongs.
        StatusCase{"PasswordWhereAVariableBelongs",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--card-password", std::string("env:") + kPassword},
                   kPin,
                   true,
                   64,
                   "--card-password",
                   true,
                   kPassword},
        // "fd:$PIN": a code where a number belongs.
        StatusCase{"CodeWhereADescriptorBelongs",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--unblock-code", "fd:58316042"},
                   kPin,
                   true,
                   66,
                   "--unblock-code: дескриптор не відкритий",
                   true,
                   "58316042"},
        // Standard output, open for writing only.
        StatusCase{"PinFromADescriptorNotOpenForReading",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--pin", "fd:1"},
                   kPin,
                   true,
                   66,
                   "--pin: дескриптор відкритий лише для запису, не для читання",
                   true},
        StatusCase{"PinFileIsAFolder",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--pin", "file:{dir}"},
                   kPin,
                   true,
                   66,
                   "--pin: не вдалося прочитати: ",
                   true},
        // It is there: not "not found", and the reason is said.
        StatusCase{"KeyFileCannotBeOpened",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-key-file", "{dir}/socket"},
                   kPin,
                   true,
                   66,
                   "Не вдалося прочитати файл ключа",
                   true},
        StatusCase{"WellKnownPinNeverSkipped",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y"},
                   "40719253",
                   true,
                   65,
                   "загальновідомим",
                   true},
        // Also "file:$PIN": the name, which may be a code, is not repeated.
        StatusCase{"PinFileMissing",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--pin", "file:{dir}/58316042"},
                   kPin,
                   true,
                   66,
                   "--pin: файл не знайдено",
                   true,
                   "58316042"},
        StatusCase{"KeyFileIsAFifo",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-key-file", "{dir}/fifo"},
                   kPin,
                   true,
                   65,
                   "16 байтів",
                   true},
        StatusCase{"AuditFileIsAFifo",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--audit", "{dir}/fifo"},
                   kPin,
                   true,
                   73,
                   "Файл аудиту",
                   true},
        StatusCase{"AuditFileGroupCanChange",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--audit", "{dir}/shared.jsonl"},
                   kPin,
                   true,
                   73,
                   "група або інші",
                   true},
        // A name typed or pasted with escape sequences is shown, not run.
        StatusCase{"UnknownReaderWithEscapes",
                   {{0, "kt521", {}}},
                   {"-r", "\x1b[2J\x1b[HNo Such Reader", "-y"},
                   kPin,
                   true,
                   69,
                   "Пристрій не знайдено: \\x1b[2J\\x1b[HNo Such Reader",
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
        // A master gives each token its own key: it excludes the key file and
        // an unblock code, is read from a source (never typed, never given as
        // a value) and is 16 bytes or 32 hex digits.
        StatusCase{"AdminMasterWithAdminKeyFile",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-master", "file:{dir}/master", "--admin-key-file",
                    "{dir}/key"},
                   kPin,
                   true,
                   64,
                   "--admin-master і --admin-key-file",
                   true,
                   "",
                   {{"master", kMasterHex}, {"key", "0123456789ABCDEF"}}},
        StatusCase{
            "AdminMasterWithUnblockCode",
            {{0, "kt521", {}}},
            {"-r", kA0, "-y", "--admin-master", "file:{dir}/master", "--unblock-code", "random"},
            kPin,
            true,
            64,
            "--admin-master замінює код розблокування",
            true,
            "",
            {{"master", kMasterHex}}},
        StatusCase{"EmptyAdminMaster",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-master", ""},
                   kPin,
                   true,
                   64,
                   "--admin-master",
                   true},
        StatusCase{"AdminMasterGivenAsAValue",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-master", kMasterHex},
                   kPin,
                   true,
                   64,
                   "--admin-master",
                   true,
                   kMasterHex},
        StatusCase{"AdminMasterOfThirtyOneDigits",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-master", "file:{dir}/master"},
                   kPin,
                   true,
                   65,
                   "рівно 16 байтами або 32 шістнадцятковими цифрами",
                   true,
                   std::string(kMasterHex).substr(1),
                   {{"master", std::string(kMasterHex).substr(1)}}},
        StatusCase{"AdminMasterNotHex",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-master", "file:{dir}/master"},
                   kPin,
                   true,
                   65,
                   "рівно 16 байтами або 32 шістнадцятковими цифрами",
                   true,
                   "",
                   {{"master", std::string(kMasterHex).substr(1) + "g\n"}}},
        StatusCase{"AdminMasterMissing",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-master", "file:{dir}/none"},
                   kPin,
                   true,
                   66,
                   "--admin-master: файл не знайдено",
                   true},
        StatusCase{"PinAndAdminMasterFromOneDescriptor",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--admin-master", "fd:3"},
                   kPin,
                   true,
                   64,
                   "з одного дескриптора",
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
                   false},
        // The serial lists apply to init too: a denied token is refused
        // after its serial read and counts as done.
        StatusCase{"DeniedSerialRefused",
                   {{0, "kt521", {"--serial", "0521000000000091"}}},
                   {"-r", kA0, "-y", "--json", "--deny-serials", "{dir}/deny"},
                   kPin,
                   true,
                   0,
                   "outcome:refused",
                   false,
                   "",
                   {{"deny", "# returned\n0521000000000091\n"}}},
        // A bad line is told by its number, never by what it holds.
        StatusCase{"SerialListWithABadLine",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--allow-serials", "{dir}/allow"},
                   kPin,
                   true,
                   65,
                   "--allow-serials: рядок 2 ",
                   true,
                   "note",
                   {{"allow", "0521000000000091\nnote 0521\n"}}},
        StatusCase{"SerialListMissing",
                   {{0, "kt521", {}}},
                   {"-r", kA0, "-y", "--deny-serials", "{dir}/none"},
                   kPin,
                   true,
                   66,
                   "--deny-serials: файл не знайдено",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// derive-key computes a token's key from the master's either form without
// a reader: to standard output, only its check value, or into a new file of
// the user's alone; it never writes through an existing file, and every bad
// input has its status, with neither key nor master in what it says.
TEST_F(CliBench, DeriveKeyWritesTheKeyOrRefuses) {
    // Computed with another SP 800-108 implementation for kMasterHex, a
    // KT-521 and this serial number.
    const std::string kKey = "F0E97D46665D1FEE76EC39F01279D502";
    // A newline and a zero byte among them: read whole, not as a line.
    const std::string kRawMaster("\x8C\x1F\x5B\x0E\x7A\x2D\x0A\x36\xB1\xC0\xE9\xF8\x00\x6D\x5C\x4B",
                                 16);
    { std::ofstream(dir / "master", std::ios::binary) << kMasterHex << "\n"; }
    { std::ofstream(dir / "short", std::ios::binary) << std::string(kMasterHex).substr(2); }
    { std::ofstream(dir / "exists", std::ios::binary) << "kept"; }
    const std::string master = "file:" + (dir / "master").string();
    const std::vector<std::string> token = {"--serial", "0521000000004711", "--model", "KT-521"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        // Standard output, or the text standard error holds.
        std::string says;
    };
    const std::vector<Case> cases = {
        {"key", {"--admin-master", master}, 0, kKey + "\n"},
        {"raw master from a descriptor", {"--admin-master", "fd:3"}, 0, kKey + "\n"},
        {"check value", {"--admin-master", master, "--check"}, 0, "AC459E\n"},
        {"new file",
         {"--admin-master", master, "--output", "file:" + (dir / "new").string()},
         0,
         ""},
        {"existing file",
         {"--admin-master", master, "--output", "file:" + (dir / "exists").string()},
         73,
         "ktinit-cli: Не вдалося створити вихідний файл"},
        {"output not a file",
         {"--admin-master", master, "--output", (dir / "x").string()},
         64,
         "--output"},
        {"empty master", {"--admin-master", ""}, 64, "--admin-master"},
        {"master of 30 digits",
         {"--admin-master", "file:" + (dir / "short").string()},
         65,
         "рівно 16 байтами"},
        {"master missing",
         {"--admin-master", "file:" + (dir / "none").string()},
         66,
         "файл не знайдено"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"derive-key"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), token.begin(), token.end());
        const Finished run = Run(args, kRawMaster);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_TRUE(run.out == c.says) << "another key than the construction's";
        } else {
            EXPECT_TRUE(run.out.empty());
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.err.find(kKey), std::string::npos) << "the key is in an error text";
        EXPECT_EQ(run.err.find(kMasterHex), std::string::npos) << "the master is in an error text";
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(ReadFile(dir / "new") == kKey + "\n") << "the file holds another key";
    EXPECT_EQ(ReadFile(dir / "exists"), "kept");
}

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

// The process whose parent is `parent`, if any.
std::optional<pid_t> ChildOf(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // pid (comm) state ppid ...: the name may hold spaces, the ")" ends it.
        const std::string stat = ReadFile(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return std::nullopt;
}

// On a terminal the runs show a progress line without an end; a termination
// signal's notice clears it first instead of being written onto its end.
TEST_F(CliBench, ASignalNoticeOnATerminalClearsTheProgressLine) {
    Insert({{0, "kt522", {"--mute-after", "3", "--mute-ms", "2000"}}});
    { std::ofstream(dir / "fd3", std::ios::binary) << kPin; }
    const fs::path session = dir / "session";
    // script(1) gives the program a terminal and keeps what it wrote.
    const std::string command = "exec '" + std::string(KTINIT_CLI_PROGRAM) + "' init -r '" + kA0 +
                                "' -y --pin fd:3 3<'" + (dir / "fd3").string() + "'";
    ChildProcess::Io io;
    io.outputFile = (dir / "script-out").string();
    ChildProcess script({"script", "-qfec", command, session.string()}, io);
    for (int i = 0; i < 200 && sims[0]->State().value("apdus").toInt() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(sims[0]->State().value("apdus").toInt(), 3) << "the run did not reach the card";
    const std::optional<pid_t> program = ChildOf(script.Pid());
    ASSERT_TRUE(program.has_value()) << "no program under script";
    ASSERT_EQ(::kill(*program, SIGTERM), 0);
    const std::optional<int> status = script.WaitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the program did not end";

    const std::string text = ReadFile(session);
    const std::size_t notice = text.find("ktinit-cli: програма завершиться");
    ASSERT_NE(notice, std::string::npos) << "no notice on the terminal";
    // What stands on the notice's line before it, after the last carriage
    // return or line end: nothing but the erase of the line.
    const std::string before = text.substr(0, notice);
    const std::size_t lineStart = before.find_last_of("\r\n");
    const std::string onTheLine =
        lineStart == std::string::npos ? before : before.substr(lineStart + 1);
    EXPECT_TRUE(onTheLine.empty() || onTheLine == "\033[K")
        << "the notice follows \"" << onTheLine << "\" on its line";
}

// The forms a secret could leak in: as text, and as upper- and lower-case
// hex of its bytes.
std::vector<std::string> Forms(const std::string& secret) {
    std::string hex = HexOf(secret, secret.size(), '\0');
    std::string lower = hex;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {secret, hex, lower};
}

std::string UserName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : std::to_string(::geteuid());
}

std::string HostName() {
    std::array<char, 256> host{};
    ::gethostname(host.data(), host.size() - 1);
    return host.data();
}

std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(Json::parse(line, nullptr, false));
    }
    return lines;
}

// A second termination signal ends the program at once; the run it cuts is
// recorded partly initialized first, as the station records its own.
TEST_F(CliBench, ASecondSignalRecordsTheRunItCuts) {
    // Mute from its 4th command on; once the program is cut the card's
    // silence ends and the reader serves again.
    Insert({{3, "kt522", {"--mute-after", "3", "--mute-ms", "3000"}}});
    ChildProcess program =
        Start({"init", "-r", bench::kReaderB1.name, "-y", "--pin", "fd:3", "--json"}, kPin);
    for (int i = 0; i < 200 && sims[3]->State().value("apdus").toInt() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(sims[3]->State().value("apdus").toInt(), 3) << "the run did not reach the card";
    program.Signal(SIGTERM);
    for (int i = 0;
         i < 200 && ReadFile(dir / "err").find("програма завершиться") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    program.Signal(SIGTERM);
    const std::optional<int> status = program.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "the program did not end at once";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
        << bench::DescribeWaitStatus(*status);
    const std::vector<Json> records = JsonLines(ReadFile(dir / "out"));
    ASSERT_EQ(records.size(), 1u) << "the cut run was not recorded";
    EXPECT_EQ(records[0]["outcome"], "partly-initialized");
    EXPECT_EQ(records[0]["error"], "Ініціалізацію перервано сигналом");
    EXPECT_TRUE(records[0]["serial"].is_string()) << "the serial read before the cut is lost";
    // The silent card drops its session once its silence is over: the
    // service's driver waits for it until then, and the next test needs the
    // reader.
    EXPECT_TRUE(bench::WaitForCard(bench::kReaderB1.name, false));
}

// A batch seals each drawn code, and a given code once for all its tokens:
// each record holds the sealed code only, and it opens to the code the card
// now holds; the code is on neither output in plain.
TEST_F(CliBench, BatchSealsEachDrawnCodeAndAGivenCodeOnce) {
    KTINIT_REQUIRE_KEEPER_TOOLS();
    const bench::AgeKeeper keeper = bench::MakeAgeKeeper(dir);
    const std::string given = "58213907";
    { std::ofstream(dir / "code", std::ios::binary) << given; }
    Insert({{0, "kt522", {}}, {1, "kt521", {}}});
    for (const bool drawn : {true, false}) {
        SCOPED_TRACE(drawn ? "drawn codes" : "a given code");
        const Finished init =
            Run({"init", "-r", kReaders[0].name, "-r", kReaders[1].name, "--yes", "--pin", "fd:3",
                 "--unblock-code", drawn ? "random" : "file:" + (dir / "code").string(),
                 "--seal-to", "age:" + keeper.recipient, "--json"});
        ASSERT_EQ(init.status, 0) << init.err;
        ASSERT_EQ(init.records.size(), 2u) << init.out;
        std::vector<std::string> messages;
        for (const Json& record : init.records) {
            const std::size_t slot = record["reader"] == kReaders[0].name ? 0 : 1;
            SCOPED_TRACE(kReaders[slot].name);
            EXPECT_FALSE(record.contains("unblock_code"));
            ASSERT_TRUE(record["unblock_code_sealed"]["age"].is_string()) << record.dump();
            const std::string message = record["unblock_code_sealed"]["age"];
            const std::string code = bench::OpenWithAge(message, keeper, dir);
            ASSERT_EQ(code.size(), 8u) << "the sealed code does not open";
            if (!drawn) {
                EXPECT_TRUE(code == given) << "not the given code";
            }
            EXPECT_TRUE(StringField(KeyEntry(sims[slot]->State(), "06"), "value") ==
                        HexOf(code, 8, '\xFF'))
                << "key 06 does not hold the sealed code";
            EXPECT_EQ(init.out.find(code), std::string::npos) << "the code in plain";
            EXPECT_EQ(init.err.find(code), std::string::npos) << "the code in plain";
            messages.push_back(message);
        }
        EXPECT_EQ(messages[0] == messages[1], !drawn)
            << "drawn codes are sealed one by one, a given code once";
    }
}

// Two batches append to one audit file: four KT-522 with drawn codes (one of
// them refusing the card password), then two tokens in administrative-key
// mode. The file and the journal get one record per token, each the record
// of standard output without the code; no PIN, code, key or card password
// is in any of them, nor on standard error, nor on standard output outside
// the drawn codes' own field.
TEST_F(CliBench, AuditHoldsOneRecordPerTokenAndNoSecret) {
    bench::JournalCapture journal;
    const std::string audit = (dir / "audit.jsonl").string();
    const std::string firstPin = "47395160";
    const std::string secondPin = "81620953";
    const std::string key = "\x3A\x91\x07\xC4\x5E\x22\xF0\x6B\x18\xD9\x7C\x40\xA5\x3E\x8F\x12";
    { std::ofstream(dir / "key", std::ios::binary) << key; }

    Insert(
        {{0, "kt522", {}}, {1, "kt522", {}}, {2, "kt522", {}}, {3, "kt522", {"--wrong-password"}}});
    const Finished drawn = Run({"init", "--all", "--yes", "--pin", "fd:3", "--unblock-code",
                                "random", "--json", "--audit", audit},
                               firstPin);
    EXPECT_EQ(drawn.status, 10) << drawn.err;
    ASSERT_EQ(drawn.records.size(), 4u) << drawn.out;
    for (const Json& record : drawn.records) {
        // The token that refused the password kept its earlier code: its
        // record repeats none.
        EXPECT_EQ(record.contains("unblock_code"), record["outcome"] == "initialized")
            << record["reader"];
    }
    const std::vector<Json> afterFirst = JsonLines(ReadFile(audit));
    const Finished keyed =
        Run({"init", "-r", kReaders[0].name, "-r", kReaders[1].name, "--yes", "--pin", "fd:3",
             "--admin-key-file", (dir / "key").string(), "--json", "--audit", audit},
            secondPin);
    EXPECT_EQ(keyed.status, 0) << keyed.err;
    ASSERT_EQ(keyed.records.size(), 2u) << keyed.out;
    // The key named by its check value (AES-128 of a zero block under it), in
    // administrative-key mode only; no master, no master's check.
    for (const Json& record : keyed.records) {
        EXPECT_EQ(record.value("admin_key_check", ""), "62A286");
        EXPECT_FALSE(record.contains("admin_master_check"));
    }
    for (const Json& record : drawn.records) {
        EXPECT_FALSE(record.contains("admin_key_check"));
    }

    struct stat info {};
    ASSERT_EQ(::stat(audit.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string auditText = ReadFile(audit);
    const std::vector<Json> lines = JsonLines(auditText);
    ASSERT_EQ(lines.size(), 6u) << "one line per token of both batches";
    EXPECT_TRUE(std::equal(afterFirst.begin(), afterFirst.end(), lines.begin()))
        << "the second batch changed the first batch's lines";
    const std::vector<bench::JournalEntry> entries = journal.Entries();
    std::vector<const bench::JournalEntry*> ours;
    for (const bench::JournalEntry& entry : entries) {
        if (bench::FieldOf(entry, "MESSAGE_ID") == "8086d7e1351d47539352e689160def7b") {
            ours.push_back(&entry);
        }
    }
    ASSERT_EQ(ours.size(), 6u) << "one journal entry per token";

    // Each record of standard output: in the file (in its batch's lines) and
    // in the journal, without its code and with who and where.
    std::vector<std::string> secrets = {firstPin, secondPin, kPassword, key};
    const std::vector<std::pair<const Finished*, std::size_t>> batches = {{&drawn, 0}, {&keyed, 4}};
    for (const auto& [batch, first] : batches) {
        for (Json expected : batch->records) {
            SCOPED_TRACE(expected["reader"].dump());
            if (expected.contains("unblock_code")) {
                secrets.push_back(expected["unblock_code"]);
                expected.erase("unblock_code");
            }
            expected["user"] = UserName();
            expected["host"] = HostName();
            const auto end = lines.begin() + static_cast<std::ptrdiff_t>(first) +
                             static_cast<std::ptrdiff_t>(batch->records.size());
            EXPECT_NE(std::find(lines.begin() + static_cast<std::ptrdiff_t>(first), end, expected),
                      end)
                << "not in the audit file: " << expected.dump();

            const std::string reader = expected["reader"];
            const std::string time = expected["time"];
            const auto entry = std::find_if(ours.begin(), ours.end(), [&](const auto* e) {
                return bench::FieldOf(*e, "KTINIT_READER") == reader &&
                       bench::FieldOf(*e, "KTINIT_TIME") == time;
            });
            ASSERT_NE(entry, ours.end()) << "not in the journal: " << expected.dump();
            for (const auto& [name, value] : expected.items()) {
                std::string field = "KTINIT_" + name;
                std::transform(field.begin(), field.end(), field.begin(), ::toupper);
                const std::optional<std::string> sent = bench::FieldOf(**entry, field);
                if (value.is_null()) {
                    EXPECT_FALSE(sent.has_value()) << field;
                } else {
                    EXPECT_EQ(sent, value.is_string() ? value.get<std::string>() : value.dump())
                        << field;
                }
            }
            EXPECT_EQ(bench::FieldOf(**entry, "PRIORITY"),
                      expected["outcome"] == "initialized" ? "6" : "4");
        }
    }
    ASSERT_EQ(secrets.size(), 7u) << "a drawn code for each token the first batch initialized";

    std::string drawnOut = drawn.out;
    for (std::size_t i = 4; i < secrets.size(); ++i) {
        const std::string field = "\"unblock_code\":\"" + secrets[i] + "\"";
        const std::size_t at = drawnOut.find(field);
        ASSERT_NE(at, std::string::npos);
        drawnOut.erase(at, field.size());
    }
    std::vector<std::pair<std::string, std::string>> places = {
        {"standard output", drawnOut + keyed.out},
        {"standard error", drawn.err + keyed.err},
        {"the audit file", auditText},
    };
    for (const bench::JournalEntry& entry : entries) {
        std::string text;
        for (const auto& [name, value] : entry) {
            text += name + "=" + value + "\n";
        }
        places.emplace_back("the journal", text);
    }
    for (std::size_t s = 0; s < secrets.size(); ++s) {
        for (const std::string& form : Forms(secrets[s])) {
            for (const auto& [place, text] : places) {
                // Which secret and where, never the secret itself.
                EXPECT_EQ(text.find(form), std::string::npos) << "secret " << s << " in " << place;
            }
        }
    }
}

// Two runs append to one audit file: their records chain on (seq and prev as
// the file got them, on standard output and in the journal too), each run
// with its own run_id and the station, batch and assignee it was given.
// audit verify finds the file intact, also against the journal's copies,
// and tells a removed line and a torn last line apart by their statuses.
TEST_F(CliBench, AuditFileChainsRunsAndTheJournalAnchorsIt) {
    bench::JournalCapture journal;
    const fs::path audit = dir / "audit.jsonl";
    Insert({{0, "kt522", {}}, {1, "kt522", {}}});
    const Finished marked =
        Run({"init", "--all", "--yes", "--pin", "fd:3", "--json", "--audit", audit.string(),
             "--station", "bench-1", "--batch", "2026-12", "--assignee", "Олена Коваль"});
    ASSERT_EQ(marked.status, 0) << marked.err;
    const Finished plain = Run({"init", "-r", kReaders[0].name, "--yes", "--pin", "fd:3", "--json",
                                "--audit", audit.string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(marked.records.size(), 2u);
    ASSERT_EQ(plain.records.size(), 1u);

    const std::vector<Json> lines = JsonLines(ReadFile(audit));
    ASSERT_EQ(lines.size(), 3u);
    std::vector<Json> printed = marked.records;
    printed.push_back(plain.records[0]);
    std::sort(printed.begin(), printed.end(),
              [](const Json& a, const Json& b) { return a["seq"] < b["seq"]; });
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["seq"], i + 1) << "continued across the runs";
        EXPECT_EQ(printed[i]["seq"], lines[i]["seq"]);
        EXPECT_EQ(printed[i]["prev"], lines[i]["prev"]);
        const bool first = i < 2;
        EXPECT_EQ(lines[i]["station"], first ? "bench-1" : HostName());
        EXPECT_EQ(lines[i]["run_id"] == lines[0]["run_id"], first);
        EXPECT_EQ(lines[i].value("batch", ""), first ? "2026-12" : "");
        EXPECT_EQ(lines[i].value("assignee", ""), first ? "Олена Коваль" : "");
    }

    const Finished intact = Run({"audit", "verify", audit.string()});
    EXPECT_EQ(intact.status, 0) << intact.out << intact.err;

    // The journal's copies, as a receiver would keep them in files.
    std::vector<received_journal::Entry> copies;
    for (const bench::JournalEntry& entry : journal.Entries()) {
        if (bench::FieldOf(entry, "MESSAGE_ID") == "8086d7e1351d47539352e689160def7b") {
            copies.push_back(entry);
        }
    }
    ASSERT_EQ(copies.size(), 3u);
    received_journal::Write(copies, dir / "received");
    const Finished anchored = Run(
        {"audit", "verify", audit.string(), "--against", "journal:" + (dir / "received").string()});
    EXPECT_EQ(anchored.status, 0) << anchored.out << anchored.err;

    const std::string text = ReadFile(audit);
    const std::string removed =
        text.substr(0, text.find('\n') + 1) + text.substr(text.find('\n', text.find('\n') + 1) + 1);
    { std::ofstream(dir / "removed.jsonl", std::ios::binary) << removed; }
    { std::ofstream(dir / "torn.jsonl", std::ios::binary) << text.substr(0, text.size() - 9); }
    struct Case {
        std::vector<std::string> files;
        int status;
        const char* told;
    };
    const std::vector<Case> cases = {
        {{"removed.jsonl"}, 80, "removed.jsonl: "},
        {{"torn.jsonl"}, 81, "torn.jsonl: "},
        {{"torn.jsonl", "removed.jsonl", "audit.jsonl"}, 80, "audit.jsonl: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"audit", "verify"};
        for (const std::string& file : c.files) {
            args.push_back((dir / file).string());
        }
        const Finished verified = Run(args);
        EXPECT_EQ(verified.status, c.status) << verified.out << verified.err;
        EXPECT_NE(verified.out.find(c.told), std::string::npos) << verified.out;
    }
}

// A tmpfs of `bytes` at `at`, of this test alone: the bench runs in a mount
// namespace of its own, in which the test may mount.
class SmallTmpfs {
  public:
    SmallTmpfs(const fs::path& at, std::size_t bytes) : at(at) {
        fs::create_directory(at);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("ktinit-small", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error = errno;
        }
    }
    ~SmallTmpfs() {
        if (error == 0) {
            ::umount2(at.c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    int Error() const { return error; }

  private:
    fs::path at;
    int error = 0;
};

// Fills the file system of `path` with a file there until it takes no more.
void FillUp(const fs::path& path) {
    std::ofstream file(path, std::ios::binary);
    const std::string block(4096, 'f');
    while (file.write(block.data(), static_cast<std::streamsize>(block.size())) && file.flush()) {
    }
}

// On a nearly full disk a record fits only in part: the program says why
// (the disk is full, not an input/output error), the file keeps no half
// line, and once there is room the next run's records are lines of their
// own: every line of the file is JSON.
TEST_F(CliBench, AuditOnAFullDiskNeverHoldsHalfALine) {
    const SmallTmpfs disk(dir / "disk", 64 * 1024);
    ASSERT_EQ(disk.Error(), 0) << std::strerror(disk.Error());
    const fs::path audit = dir / "disk" / "audit.jsonl";
    // A line that leaves 100 bytes of its page free: less than a record.
    const std::string earlier = "{\"pad\":\"" + std::string(4096 - 100 - 11, 'x') + "\"}\n";
    { std::ofstream(audit, std::ios::binary) << earlier; }
    fs::permissions(audit, fs::perms(0600));
    FillUp(dir / "disk" / "filler");
    Insert({{0, "kt521", {}}, {1, "kt522", {}}});
    const std::vector<std::string> args = {"init", "--all",  "--yes",   "--pin",
                                           "fd:3", "--json", "--audit", audit.string()};

    const Finished full = Run(args);
    EXPECT_EQ(full.status, 74) << full.err;
    EXPECT_EQ(full.records.size(), 2u) << full.out;
    EXPECT_NE(full.err.find(std::strerror(ENOSPC)), std::string::npos) << full.err;
    const std::string after = ReadFile(audit);
    EXPECT_TRUE(after == earlier) << "left in the file after its earlier line: \""
                                  << after.substr(std::min(after.size(), earlier.size())) << "\"";

    fs::remove(dir / "disk" / "filler");
    const Finished later = Run(args);
    EXPECT_EQ(later.status, 0) << later.err;
    const std::string text = ReadFile(audit);
    EXPECT_EQ(text.rfind(earlier, 0), 0u);
    const std::vector<Json> lines = JsonLines(text);
    ASSERT_EQ(lines.size(), 3u) << "the earlier line and the later run's two records";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].is_object()) << "line " << i + 1 << " is no JSON object";
    }
}

// The confirmation names the readers as text: escape sequences in a name
// (given by the USB device, or pasted) are shown, never run on the terminal,
// where they could hide which readers it lists.
TEST_F(CliBench, ConfirmationShowsAReadersControlsEscaped) {
    { std::ofstream(dir / "fd3", std::ios::binary) << kPin; }
    ::setenv("KTINIT_TEST_READER", "Evil\x1b[1A\x1b[2K 00", 1);
    const fs::path session = dir / "session";
    // script(1) gives the program a terminal and keeps what it wrote.
    const std::string command = "exec '" + std::string(KTINIT_CLI_PROGRAM) +
                                "' init --wait -r \"$KTINIT_TEST_READER\" --pin fd:3 3<'" +
                                (dir / "fd3").string() + "'";
    ChildProcess::Io io;
    io.outputFile = (dir / "script-out").string();
    ChildProcess script({"script", "-qfec", command, session.string()}, io);
    ::unsetenv("KTINIT_TEST_READER");
    std::string text;
    for (int i = 0; i < 500 && text.find("Введіть") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = ReadFile(session);
    }
    script.Terminate(std::chrono::seconds(5));
    ASSERT_NE(text.find("Введіть"), std::string::npos) << "no question on the terminal";
    EXPECT_NE(text.find("  Evil\\x1b[1A\\x1b[2K 00\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\x1b[1A"), std::string::npos) << "the name's controls were sent";
}

// No journal on the machine: said once, and the records and the status are
// as ever.
TEST_F(CliBench, WithoutAJournalItSaysSoOnceAndGoesOn) {
    Insert({{0, "kt521", {}}, {1, "kt522", {}}});
    const Finished init = Run({"init", "--all", "--yes", "--pin", "fd:3", "--json"});
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.records.size(), 2u) << init.out;
    EXPECT_EQ(std::count(init.err.begin(), init.err.end(), '\n'), 1) << init.err;
    EXPECT_NE(init.err.find("журнал"), std::string::npos) << init.err;
}

// The audit file cannot take a record (the file size limit stands in for a
// full disk): the runs go on and are printed, the journal gets them, the
// file keeps what it held, and the program ends with 74.
TEST_F(CliBench, AuditFileThatFailsEndsWith74) {
    bench::JournalCapture journal;
    const fs::path audit = dir / "audit.jsonl";
    // 8 blocks of 512 bytes: full to the limit.
    const std::string earlier = std::string(4095, 'x') + "\n";
    { std::ofstream(audit, std::ios::binary) << earlier; }
    prelude = "ulimit -f 8; ";
    Insert({{0, "kt521", {}}, {1, "kt522", {}}});
    const Finished init =
        Run({"init", "--all", "--yes", "--pin", "fd:3", "--json", "--audit", audit.string()});

    EXPECT_EQ(init.status, 74) << init.err;
    ASSERT_EQ(init.records.size(), 2u) << init.out;
    for (const Json& record : init.records) {
        EXPECT_EQ(record["outcome"], "initialized");
    }
    EXPECT_EQ(ReadFile(audit), earlier);
    const std::string said = "файл аудиту " + audit.string();
    const std::size_t at = init.err.find(said);
    EXPECT_NE(at, std::string::npos) << init.err;
    EXPECT_EQ(init.err.find(said, at + 1), std::string::npos) << "said more than once";
    EXPECT_EQ(journal.Entries().size(), 2u);
}

// Two runs with the same inputs send the same commands to the cards, byte for byte, but for
// the unblock code each run draws: the simulator's transcripts then differ in that write
// alone, which transcript-diff masks. Traffic of two builds is compared the same way.
TEST_F(CliBench, SameInputsSendTheSameCardTrafficButTheDrawnCode) {
    const std::vector<std::string> init = {"init", "--all",  "--yes",          "--pin",
                                           "fd:3", "--json", "--unblock-code", "random"};
    const auto transcript = [&](int run, std::size_t slot) {
        return (dir / ("run" + std::to_string(run) + "-slot" + std::to_string(slot))).string();
    };
    for (int run = 0; run < 2; ++run) {
        Insert({{0, "kt521", {"--transcript", transcript(run, 0)}},
                {1, "kt522", {"--transcript", transcript(run, 1)}}});
        // The records hold the drawn codes: compared, never printed.
        const Finished finished = Run(init);
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_EQ(finished.records.size(), 2u);
        for (const std::size_t slot : {0u, 1u}) {
            sims[slot].reset();
            ASSERT_TRUE(bench::WaitForCard(kReaders[slot].name, false));
        }
    }
    const auto differ = [](std::vector<std::string> args) -> std::optional<int> {
        args.insert(args.begin(), KTINIT_TRANSCRIPT_DIFF);
        ChildProcess diff(args, {});
        const auto status = diff.WaitForExit(std::chrono::seconds(30));
        if (!status || !WIFEXITED(*status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*status);
    };
    for (const std::size_t slot : {0u, 1u}) {
        SCOPED_TRACE(kReaders[slot].name);
        EXPECT_EQ(differ({"--mask", "80F40106", transcript(0, slot), transcript(1, slot)}), 0);
        EXPECT_EQ(differ({transcript(0, slot), transcript(1, slot)}), 1)
            << "both runs drew the same code";
    }
}

}  // namespace
