// audit inventory's parts: record times and bounds, the view built over the
// records of several stations, and the audit file as a source.
#include "Inventory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "InventoryCommand.h"
#include "InventorySources.h"

namespace {

namespace fs = std::filesystem;
using Keys = std::map<std::string, std::string>;

// Builds a record through InventoryRecordOf, as the sources' keys would be, so its parsed time
// agrees with its text. A fatal ASSERT can't be used in a function that returns a value, hence the
// EXPECT and the empty record as a fallback.
InventoryRecord Record(const std::string& serial, const std::string& outcome,
                       const std::string& station, const std::string& time) {
    const auto record = InventoryRecordOf(
        {{"serial", serial}, {"outcome", outcome}, {"station", station}, {"time", time}});
    EXPECT_TRUE(record.has_value());
    return record.value_or(InventoryRecord{});
}

TEST(InventoryTimeTest, BoundsAreReadAsUtcAndMalformedOnesRefused) {
    using namespace std::chrono;
    // Midnight UTC of the day. sys_days knows no local zone, so the expected values are the same
    // whatever zone the test machine is set to.
    const RecordMillis day(sys_days(year(2026) / 12 / 17));
    // A date alone means its midnight; a space or a T may part it from the time, and seconds and a
    // final Z may be left out. Refused are a day the calendar lacks (30 February), hour 24, an
    // hour without minutes, an offset other than Z, another date order, and empty text.
    const struct {
        const char* text;
        std::optional<RecordMillis> expected;
    } cases[] = {
        {"2026-12-17", day},
        {"2026-12-17 09:30", day + 9h + 30min},
        {"2026-12-17T09:30:15", day + 9h + 30min + 15s},
        {"2026-12-17 09:30:15Z", day + 9h + 30min + 15s},
        {"2026-02-30", std::nullopt},
        {"2026-12-17 24:00", std::nullopt},
        {"2026-12-17 09", std::nullopt},
        {"2026-12-17 09:30:15+02:00", std::nullopt},
        {"17.12.2026", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseTimeBound(c.text), c.expected);
    }
    // A record's time is held to a stricter form than a bound: the final Z is required, and a
    // fraction, if there is one, has exactly three digits. So .250Z adds 250 ms, while .25Z is
    // refused rather than read as 25 or 250.
    EXPECT_EQ(ParseRecordTime("2026-12-17T09:30:15.250Z"), day + 9h + 30min + 15s + 250ms);
    EXPECT_EQ(ParseRecordTime("2026-12-17T09:30:15Z"), day + 9h + 30min + 15s);
    EXPECT_FALSE(ParseRecordTime("2026-12-17T09:30:15.250"));
    EXPECT_FALSE(ParseRecordTime("2026-12-17T09:30:15.25Z"));
}

TEST(InventoryRecordTest, StationFallsBackToHostAndIncompleteRecordsAreNone) {
    // No station key here, so the host stands in for it. The serial is given in lower case and
    // comes out in upper case, so that one token written both ways falls under one serial.
    const auto old = InventoryRecordOf({{"serial", "00a1b2c3d4e5f607"},
                                        {"outcome", "initialized"},
                                        {"time", "2026-12-17T09:30:00.000Z"},
                                        {"host", "desk-2"},
                                        {"user", "olena"}});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->station, "desk-2");
    EXPECT_EQ(old->serial, "00A1B2C3D4E5F607");
    EXPECT_FALSE(old->batch);

    // With both keys present the station wins over the host.
    const auto named = InventoryRecordOf({{"serial", "00A1B2C3D4E5F607"},
                                          {"outcome", "initialized"},
                                          {"time", "2026-12-17T09:30:00.000Z"},
                                          {"host", "desk-2"},
                                          {"station", "hall"},
                                          {"batch", "B-7"}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->station, "hall");
    EXPECT_EQ(named->batch, "B-7");

    const Keys complete = {{"serial", "00A1B2C3D4E5F607"},
                           {"outcome", "failed"},
                           {"time", "2026-12-17T09:30:00.000Z"}};
    for (const char* missing : {"serial", "outcome", "time"}) {
        SCOPED_TRACE(missing);
        // A fresh copy each time, so exactly one of the three required keys is missing in each
        // pass.
        Keys keys = complete;
        keys.erase(missing);
        EXPECT_FALSE(InventoryRecordOf(keys));
    }
    // A time that is present but can't be parsed is treated like a missing one: no record at all.
    Keys badTime = complete;
    badTime["time"] = "yesterday";
    EXPECT_FALSE(InventoryRecordOf(badTime));
}

class InventoryBuildTest : public testing::Test {
  protected:
    // Serials: A failed then initialized at one station (not flagged); B
    // initialized at two stations; C initialized twice at one; D partly at
    // one station and completely at another; E skipped after its
    // initialization.
    std::vector<InventoryRecord> records = {
        Record("B", "initialized", "hall", "2026-12-17T10:00:00.000Z"),
        Record("A", "failed", "hall", "2026-12-17T09:00:00.000Z"),
        Record("C", "initialized", "desk", "2026-12-17T09:00:00.000Z"),
        Record("A", "initialized", "hall", "2026-12-17T09:05:00.000Z"),
        Record("B", "initialized", "desk", "2026-12-17T11:00:00.000Z"),
        Record("C", "initialized", "desk", "2026-12-18T09:00:00.000Z"),
        Record("D", "partly-initialized", "hall", "2026-12-17T09:00:00.000Z"),
        Record("D", "initialized", "desk", "2026-12-17T09:10:00.000Z"),
        Record("E", "initialized", "hall", "2026-12-17T09:00:00.000Z"),
        Record("E", "skipped", "hall", "2026-12-17T09:01:00.000Z"),
    };
};

// The records are given out of order, yet the lines come back sorted by serial, and each line's
// outcome and station are those of the record latest in time.
TEST_F(InventoryBuildTest, OneLinePerSerialWithItsLatestOutcomeAndFlags) {
    const std::vector<InventoryLine> lines = BuildInventory(records, {});
    ASSERT_EQ(lines.size(), 5u);
    // D is flagged with a count of only 1: its partial initialization isn't counted, but it took
    // place at another station. C is flagged with one station because it was initialized twice
    // there. E keeps its count of 1 although its latest outcome is a skip.
    const struct {
        const char* serial;
        const char* outcome;
        const char* station;
        int initialized;
        std::vector<std::string> stations;
        bool flagged;
    } expected[] = {
        {"A", "initialized", "hall", 1, {"hall"}, false},
        {"B", "initialized", "desk", 2, {"hall", "desk"}, true},
        {"C", "initialized", "desk", 2, {"desk"}, true},
        {"D", "initialized", "desk", 1, {"hall", "desk"}, true},
        {"E", "skipped", "hall", 1, {"hall"}, false},
    };
    // The index also runs over expected, which has five rows; the fatal size check above keeps it
    // inside the array.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].serial);
        EXPECT_EQ(lines[i].latest.serial, expected[i].serial);
        EXPECT_EQ(lines[i].latest.outcome, expected[i].outcome);
        EXPECT_EQ(lines[i].latest.station, expected[i].station);
        EXPECT_EQ(lines[i].initialized, expected[i].initialized);
        EXPECT_EQ(lines[i].stations, expected[i].stations);
        EXPECT_EQ(lines[i].flagged, expected[i].flagged);
    }
}

// The audit file and the journal hold copies of the same records: read
// together they count once.
TEST_F(InventoryBuildTest, TheSameRecordFromTwoSourcesCountsOnce) {
    std::vector<InventoryRecord> twice = records;
    // Every record is now there twice, 20 in all. Counted plainly, A would show 2 initializations
    // and be flagged, and B would show 4.
    twice.insert(twice.end(), records.begin(), records.end());
    const std::vector<InventoryLine> lines = BuildInventory(twice, {});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].initialized, 1);
    EXPECT_FALSE(lines[0].flagged);
    // B's two initializations differ in station and time, so they are not copies of each other and
    // both still count.
    EXPECT_EQ(lines[1].initialized, 2);
}

TEST_F(InventoryBuildTest, BoundsTakeSinceAndLeaveUntilOut) {
    // Since is inclusive and until exclusive. A's record at 09:05 stays while its failure at 09:00
    // goes; B keeps 10:00 at hall but loses 11:00 at desk; D keeps only 09:10. C falls outside on
    // both days, and both of E's records are too early, which leaves three lines.
    TimeBounds bounds;
    bounds.since = ParseTimeBound("2026-12-17 09:05");
    bounds.until = ParseTimeBound("2026-12-17 11:00");
    const std::vector<InventoryLine> lines = BuildInventory(records, bounds);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].latest.serial, "A");
    EXPECT_EQ(lines[0].initialized, 1);
    EXPECT_EQ(lines[1].latest.serial, "B");
    EXPECT_EQ(lines[1].initialized, 1);
    // Flags are worked out from the records within the bounds alone: with its second station cut
    // off, B is no longer flagged, and neither is D below.
    EXPECT_FALSE(lines[1].flagged);
    EXPECT_EQ(lines[2].latest.serial, "D");
    EXPECT_EQ(lines[2].latest.outcome, "initialized");
    EXPECT_FALSE(lines[2].flagged);
    // A lower bound later than every record gives an empty list, not lines with zero counts.
    EXPECT_TRUE(BuildInventory(records, {ParseTimeBound("2027-01-01"), std::nullopt}).empty());
}

TEST(InventoryLineTest, FormsShowBatchAssigneeAndTheFlag) {
    auto first = InventoryRecordOf({{"serial", "00A1B2C3D4E5F607"},
                                    {"outcome", "initialized"},
                                    {"time", "2026-12-17T09:30:00.000Z"},
                                    {"station", "hall\tA"},
                                    {"user", "olena"},
                                    {"batch", "B-7"},
                                    {"assignee", "Petro"}});
    ASSERT_TRUE(first);
    // A second initialization of the same token, an hour later at another station, which makes the
    // line flagged with a count of 2.
    InventoryRecord second = *first;
    second.station = "desk";
    second.time = "2026-12-17T10:30:00.000Z";
    // The record holds its time both as text and parsed, so the two must be changed together;
    // otherwise the copy would still carry the first record's moment.
    second.when = *ParseRecordTime(second.time);
    const std::vector<InventoryLine> lines = BuildInventory({*first, second}, {});
    ASSERT_EQ(lines.size(), 1u);

    const nlohmann::json json = nlohmann::json::parse(InventoryJsonLine(lines[0]));
    EXPECT_EQ(json["serial"], "00A1B2C3D4E5F607");
    EXPECT_EQ(json["station"], "desk");
    EXPECT_EQ(json["batch"], "B-7");
    EXPECT_EQ(json["assignee"], "Petro");
    EXPECT_EQ(json["initialized"], 2);
    // JSON keeps the station's name as it is, with a real tab; only the human line escapes it. The
    // stations stand in order of time, the earlier one first.
    EXPECT_EQ(json["stations"], nlohmann::json::array({"hall\tA", "desk"}));
    EXPECT_EQ(json["flagged"], true);

    // A tab in a station's name never makes a column of its own.
    const std::string human = InventoryHumanLine(lines[0]);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the line: eight columns, each ended by a tab, with the count 2 as the last of
    // them.
    EXPECT_EQ(human.rfind("00A1B2C3D4E5F607\tinitialized\tdesk\t2026-12-17T10:30:00.000Z\tolena\t"
                          "B-7\tPetro\t2\t",
                          0),
              0u)
        << human;
    // The tab appears as the four characters \x09, so splitting the line at tabs still gives the
    // right columns.
    EXPECT_NE(human.find("hall\\x09A, desk"), std::string::npos) << human;
    EXPECT_EQ(human.back(), '\n');

    // With no batch the JSON keeps the key and gives it null. This line is built from one record
    // only, so it carries no FLAG either.
    first->batch.reset();
    const std::vector<InventoryLine> single = BuildInventory({*first}, {});
    EXPECT_EQ(nlohmann::json::parse(InventoryJsonLine(single[0]))["batch"], nullptr);
    EXPECT_EQ(InventoryHumanLine(single[0]).find("FLAG"), std::string::npos);
}

// Gives each test a folder of its own, empty at the start and removed with all its contents at the
// end.
class InventorySourceTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name together keep tests that run at the same time, in one
        // process or several, out of each other's folders.
        folder = fs::temp_directory_path() /
                 ("ktinit-inventory-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

// Lines as the audit writes them (numbers as numbers, null fields), and a
// last line cut by an interrupted write, which is told and left out.
TEST_F(InventorySourceTest, AuditFileRecordsAreReadAndOtherLinesTold) {
    const fs::path file = folder / "audit.jsonl";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before it is read below. The third line has neither its closing quote and brace
    // nor a newline, as an interrupted write would leave it.
    std::ofstream(file)
        << R"({"schema":1,"time":"2026-12-17T09:00:00.125Z","reader":"R0","model":"KT-522",)"
           R"("serial":"00A1B2C3D4E5F607","outcome":"initialized","error":null,"pin_tries":5,)"
           R"("user":"olena","host":"desk"})"
           "\n"
        << R"({"schema":1,"time":"2026-12-17T09:01:00.000Z","serial":null,"outcome":"failed"})"
           "\n"
        << R"({"schema":1,"time":"2026-12-17T09:02:00.000Z","serial":"00A1B2C3D4E5F6)";
    const SourceRecords read = ReadInventorySource(file.string());
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].serial, "00A1B2C3D4E5F607");
    // The line has a host but no station, so the fallback to the host works for records read from
    // a file too.
    EXPECT_EQ(read.records[0].station, "desk");
    EXPECT_EQ(read.records[0].reader, "R0");
    // A record without a serial number (a token whose serial was never read)
    // is a record all the same: left out of the view, but not told.
    EXPECT_EQ(read.skipped, std::vector<std::string>{file.string() + ":3"});
}

TEST_F(InventorySourceTest, MissingSourcesEndWithNoInput) {
    // Three ways for a source not to be there: a file that doesn't exist, a folder given where a
    // file is expected, and a journal folder that doesn't exist.
    for (const std::string& source : {(folder / "none.jsonl").string(), folder.string(),
                                      "journal:" + (folder / "none").string()}) {
        SCOPED_TRACE(source);
        try {
            ReadInventorySource(source);
            ADD_FAILURE() << "read";
        } catch (const CliError& error) {
            EXPECT_EQ(error.Status(), ExitStatus::NoInput);
            // The message has to contain the source just as it was given, the "journal:" prefix
            // included, so that the user can tell which of several arguments failed.
            EXPECT_NE(std::string(error.what()).find(source), std::string::npos) << error.what();
        }
    }
}

// An empty source is a script's unset variable: a usage error, before a
// source that is missing is even looked at.
TEST_F(InventorySourceTest, EmptySourceIsRefusedAsUsage) {
    InventoryOptions options;
    // The missing file comes first on purpose: reading the sources in turn would end with NoInput
    // before the empty one was reached. The Usage status therefore shows that all of them are
    // checked for emptiness before the first is opened.
    options.sources = {(folder / "none.jsonl").string(), ""};
    try {
        RunInventory(options);
        ADD_FAILURE() << "ran";
    } catch (const CliError& error) {
        EXPECT_EQ(error.Status(), ExitStatus::Usage);
        EXPECT_EQ(std::string(error.what()), "Параметр SOURCE не може мати порожнього значення");
    }
}

// An empty folder is a journal without records, not an error.
TEST_F(InventorySourceTest, EmptyJournalFolderHoldsNoRecords) {
    // SetUp has already made the folder, so it exists and is empty, unlike the missing journal
    // folder above, which ends with NoInput.
    const SourceRecords read = ReadInventorySource("journal:" + folder.string());
    EXPECT_TRUE(read.records.empty());
}

}  // namespace
