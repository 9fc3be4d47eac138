// The records: the JSON line and the human line made from one struct, the
// failure codes and the exit status of a set of outcomes.
#include "Record.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "ExitStatus.h"
#include "RunRecord.h"

namespace {

using Json = nlohmann::json;

TokenRecord Sample() {
    TokenRecord record;
    record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714555800125));
    record.reader = "Virtual PCD \"B\" 00 01";
    record.model = 522;
    record.serial = Serial{0x05, 0x22, 0x00, 0x00, 0x00, 0x01, 0xAB, 0xCD};
    record.outcome = RecordOutcome::Initialized;
    record.pinTries = 7;
    record.label = "Підпис, кімн. 12";
    record.durationMs = 1834;
    record.station = "station-3";
    record.runId = "5f1c0e8a9b7d4c3e2a1f0e9d8c7b6a59";
    record.seq = 12;
    record.prev = "9a4c0de1b2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d";
    record.batch = "2026-12 delivery";
    record.assignee = "Олена Коваль";
    return record;
}

TEST(RecordTest, TokenJsonLineHasExactlyTheRecordsKeys) {
    const std::string line = JsonLine(Sample());
    ASSERT_EQ(line.back(), '\n');
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
    const Json json = Json::parse(line);
    const Json expected = {
        {"schema", 1},
        {"time", "2024-05-01T09:30:00.125Z"},
        {"reader", "Virtual PCD \"B\" 00 01"},
        {"model", "KT-522"},
        {"serial", "052200000001ABCD"},
        {"outcome", "initialized"},
        {"error", nullptr},
        {"error_code", nullptr},
        {"pin_tries", 7},
        {"label", "Підпис, кімн. 12"},
        {"duration_ms", 1834},
        {"station", "station-3"},
        {"run_id", "5f1c0e8a9b7d4c3e2a1f0e9d8c7b6a59"},
        {"seq", 12},
        {"prev", "9a4c0de1b2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d"},
        {"batch", "2026-12 delivery"},
        {"assignee", "Олена Коваль"},
    };
    EXPECT_EQ(json, expected);
    // A batch or assignee not given is no key rather than an empty one.
    TokenRecord unmarked = Sample();
    unmarked.batch.reset();
    unmarked.assignee.reset();
    const Json bare = Json::parse(JsonLine(unmarked));
    EXPECT_FALSE(bare.contains("batch") || bare.contains("assignee")) << bare.dump();
    // Keys in the documented order, for a reader that greps rather than parses.
    EXPECT_EQ(line.rfind("{\"schema\":1,\"time\":", 0), 0u) << line;
}

TEST(RecordTest, DrawnUnblockCodeIsInBothLinesOnlyWhenDrawn) {
    TokenRecord record = Sample();
    EXPECT_FALSE(Json::parse(JsonLine(record)).contains("unblock_code"));
    EXPECT_EQ(HumanLine(record).find("код розблокування"), std::string::npos);

    record.unblockCode = "04719253";
    EXPECT_EQ(Json::parse(JsonLine(record))["unblock_code"], "04719253");
    const std::string human = HumanLine(record);
    for (const char* part :
         {"Virtual PCD \"B\" 00 01", "KT-522", "052200000001ABCD", "ініціалізовано", "04719253"}) {
        EXPECT_NE(human.find(part), std::string::npos) << part;
    }
}

TEST(RecordTest, FailuresCarryTheirTextAndCode) {
    struct Case {
        RunOutcome outcome;
        std::optional<uint16_t> statusWord;
        std::optional<uint32_t> errorCode;
        const char* key;
        Json code;
    };
    const Case cases[] = {
        {RunOutcome::Failed, 0x6982, std::nullopt, "failed", "6982"},
        {RunOutcome::NotStarted, std::nullopt, std::nullopt, "failed", nullptr},
        {RunOutcome::PartlyInitialized, std::nullopt, 0x80100069u, "partly-initialized",
         "80100069"},
        {RunOutcome::Failed, 0x0900, std::nullopt, "failed", "0900"},
        {RunOutcome::Failed, std::nullopt, 0x60000002u, "failed", "60000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        RunResult result;
        result.outcome = c.outcome;
        result.text = "Помилка картки";
        result.statusWord = c.statusWord;
        result.errorCode = c.errorCode;
        TokenRecord record = Sample();
        record.outcome = OutcomeOf(result.outcome);
        record.error = result.text;
        record.errorCode = ErrorCodeOf(result);
        const Json json = Json::parse(JsonLine(record));
        EXPECT_EQ(json["outcome"], c.key);
        EXPECT_EQ(json["error"], "Помилка картки");
        EXPECT_EQ(json["error_code"], c.code);
        EXPECT_NE(HumanLine(record).find("Помилка картки"), std::string::npos);
    }
    EXPECT_EQ(OutcomeOf(RunOutcome::Initialized), RecordOutcome::Initialized);
}

TEST(RecordTest, ReaderLinesNameStateAtrAndSerial) {
    ReaderRecord token{"Virtual PCD 00 00",
                       ReaderContent::Kt521,
                       {0x3B, 0x98, 0x1f},
                       Serial{0x05, 0x21, 0, 0, 0, 0x01, 0x23, 0x45}};
    EXPECT_EQ(Json::parse(JsonLine(token)), (Json{{"schema", 1},
                                                  {"reader", "Virtual PCD 00 00"},
                                                  {"state", "kt521"},
                                                  {"atr", "3B981F"},
                                                  {"serial", "0521000000012345"}}));
    EXPECT_EQ(HumanLine(token), "Virtual PCD 00 00\tKT-521\t3B981F\t0521000000012345\n");

    const std::pair<ReaderContent, const char*> states[] = {{ReaderContent::Empty, "empty"},
                                                            {ReaderContent::Busy, "busy"},
                                                            {ReaderContent::Unknown, "unknown"},
                                                            {ReaderContent::Kt522, "kt522"}};
    for (const auto& [content, key] : states) {
        const Json json = Json::parse(JsonLine(ReaderRecord{"R", content, {}, std::nullopt}));
        EXPECT_EQ(json["state"], key);
        EXPECT_EQ(json["atr"], nullptr);
        EXPECT_EQ(json["serial"], nullptr);
    }
}

// The audit's forms: the same keys as the JSON line, never the drawn code,
// user and host added; the journal's fields follow the JSON line's keys.
TEST(RecordTest, AuditFormsHoldTheRecordWithoutTheCode) {
    TokenRecord record = Sample();
    record.unblockCode = "04719253";
    record.error = "Носій вийнято\nпід час запису";
    const AuditOrigin origin{"operator", "station-3"};

    Json expected = Json::parse(JsonLine(record));
    expected.erase("unblock_code");
    expected["user"] = "operator";
    expected["host"] = "station-3";
    const std::string line = AuditJsonLine(record, origin);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
    EXPECT_EQ(Json::parse(line), expected);

    std::map<std::string, std::string> fields;
    for (const JournalField& field : JournalFields(record, origin)) {
        EXPECT_TRUE(fields.emplace(field.name, field.value).second) << field.name << " twice";
        EXPECT_EQ(field.value.find("04719253"), std::string::npos) << field.name;
    }
    const std::map<std::string, std::string> expectedFields = {
        {"MESSAGE_ID", "8086d7e1351d47539352e689160def7b"},
        {"PRIORITY", "6"},
        {"SYSLOG_IDENTIFIER", "ktinit-cli"},
        {"KTINIT_SCHEMA", "1"},
        {"KTINIT_TIME", "2024-05-01T09:30:00.125Z"},
        {"KTINIT_READER", "Virtual PCD \"B\" 00 01"},
        {"KTINIT_MODEL", "KT-522"},
        {"KTINIT_SERIAL", "052200000001ABCD"},
        {"KTINIT_OUTCOME", "initialized"},
        {"KTINIT_ERROR", "Носій вийнято\nпід час запису"},
        {"KTINIT_PIN_TRIES", "7"},
        {"KTINIT_LABEL", "Підпис, кімн. 12"},
        {"KTINIT_DURATION_MS", "1834"},
        {"KTINIT_STATION", "station-3"},
        {"KTINIT_RUN_ID", "5f1c0e8a9b7d4c3e2a1f0e9d8c7b6a59"},
        {"KTINIT_SEQ", "12"},
        {"KTINIT_PREV", "9a4c0de1b2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d"},
        {"KTINIT_BATCH", "2026-12 delivery"},
        {"KTINIT_ASSIGNEE", "Олена Коваль"},
        {"KTINIT_USER", "operator"},
        {"KTINIT_HOST", "station-3"},
    };
    for (const auto& [name, value] : expectedFields) {
        EXPECT_EQ(fields[name], value) << name;
    }
    // error_code is null: no field rather than an empty one.
    EXPECT_EQ(fields.count("KTINIT_ERROR_CODE"), 0u);
    EXPECT_EQ(fields.size(), expectedFields.size() + 1) << "MESSAGE and nothing else besides";
    EXPECT_EQ(fields["MESSAGE"] + "; код розблокування 04719253\n", HumanLine(record));

    const std::pair<RecordOutcome, const char*> priorities[] = {
        {RecordOutcome::Initialized, "6"},       {RecordOutcome::Skipped, "6"},
        {RecordOutcome::Refused, "5"},           {RecordOutcome::Failed, "4"},
        {RecordOutcome::PartlyInitialized, "3"},
    };
    for (const auto& [outcome, priority] : priorities) {
        record.outcome = outcome;
        for (const JournalField& field : JournalFields(record, origin)) {
            if (field.name == "PRIORITY") {
                EXPECT_EQ(field.value, priority) << static_cast<int>(outcome);
            }
        }
    }
}

// Text from outside in a human line (the reader's name comes from the USB
// device, the error from the card layer) is shown, never sent to the
// terminal: an escape sequence shows as \x1b. The journal's MESSAGE is such
// a line too; the JSON line keeps the name as it is, escaped by JSON.
TEST(RecordTest, HumanLinesShowControlsEscaped) {
    const std::string name = "Reader\x1b[2K\x1b]0;x\x07 00";
    const std::string shownName = "Reader\\x1b[2K\\x1b]0;x\\x07 00";
    TokenRecord record = Sample();
    record.reader = name;
    record.outcome = RecordOutcome::Failed;
    record.error = "Помилка\x1b[31m картки";
    const std::string shownError = "Помилка\\x1b[31m картки";
    std::string message;
    for (const JournalField& field : JournalFields(record, {"operator", "station-3"})) {
        if (field.name == "MESSAGE") {
            message = field.value;
        }
    }
    const std::pair<const char*, std::string> lines[] = {
        {"token", HumanLine(record)},
        {"journal", message},
        {"reader", HumanLine(ReaderRecord{name, ReaderContent::Kt521, {}, std::nullopt})},
    };
    for (const auto& [what, line] : lines) {
        SCOPED_TRACE(what);
        EXPECT_EQ(line.find_first_of("\x1b\x07"), std::string::npos) << "a control sent";
        EXPECT_NE(line.find(shownName), std::string::npos) << line;
        if (std::string(what) != "reader") {
            EXPECT_NE(line.find(shownError), std::string::npos) << line;
        }
    }
    EXPECT_EQ(Json::parse(JsonLine(record))["reader"], name);
}

// Each run's outcome, and whether the token may hold the code it was given.
constexpr std::pair<RunOutcome, bool> kMayHoldCode[] = {
    {RunOutcome::Initialized, true}, {RunOutcome::PartlyInitialized, true},
    {RunOutcome::Failed, false},     {RunOutcome::NotStarted, false},
    {RunOutcome::Skipped, false},
};

// A drawn code is repeated only in the record of a run that may have
// written it: one that failed with nothing written, never started or was
// skipped left the token's earlier code, and its record holds none.
TEST(RecordTest, DrawnCodeOnlyInRecordsOfTokensThatMayHoldIt) {
    RunRequest request;
    request.reader = "R";
    request.unblockCode = "04719253";
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [outcome, holdsCode] : kMayHoldCode) {
        SCOPED_TRACE(static_cast<int>(outcome));
        RunResult result;
        result.outcome = outcome;
        const TokenRecord record = RecordOfRun(request, 522, true, result, start);
        EXPECT_EQ(record.unblockCode.has_value(), holdsCode);
        EXPECT_EQ(Json::parse(JsonLine(record)).contains("unblock_code"), holdsCode);
        EXPECT_EQ(HumanLine(record).find("04719253") != std::string::npos, holdsCode);
        // A code the operator gave is never repeated.
        EXPECT_FALSE(RecordOfRun(request, 522, false, result, start).unblockCode.has_value());
    }
    // A run the program's end cut may have written it.
    EXPECT_EQ(CutRecord(request, 522, true, std::nullopt, start).unblockCode, "04719253");
}

// A sealed code stands in for the code in every form of the record (standard
// output, audit line, journal), and only where a plain code would stand: in
// the records of tokens that may hold it. The human line names the keepers.
TEST(RecordTest, SealedCodeInEveryFormOnlyForTokensThatMayHoldIt) {
    RunRequest request;
    request.reader = "R";
    request.unblockCode = "04719253";
    SealedCode sealed;
    sealed.age = "-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n";
    sealed.openpgp = "-----BEGIN PGP MESSAGE-----\n\nhF4D\n-----END PGP MESSAGE-----\n";
    sealed.keepers = {"age age1qpzry9…54khce", "openpgp E262968A66A0097AF343A1C93F04E68E264DA100"};
    const Json sealedJson = {{"age", *sealed.age}, {"openpgp", *sealed.openpgp}};
    const AuditOrigin origin{"operator", "desk-3"};
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [outcome, holdsCode] : kMayHoldCode) {
        SCOPED_TRACE(static_cast<int>(outcome));
        RunResult result;
        result.outcome = outcome;
        TokenRecord record = RecordOfRun(request, 522, false, result, start);
        AttachSealedCode(record, sealed);
        const Json json = Json::parse(JsonLine(record));
        const Json audit = Json::parse(AuditJsonLine(record, origin));
        EXPECT_FALSE(json.contains("unblock_code"));
        EXPECT_EQ(json.contains("unblock_code_sealed"), holdsCode);
        EXPECT_EQ(audit.contains("unblock_code_sealed"), holdsCode);
        std::optional<std::string> field;
        std::string all = JsonLine(record) + HumanLine(record);
        for (const JournalField& f : JournalFields(record, origin)) {
            if (f.name == "KTINIT_UNBLOCK_CODE_SEALED") {
                field = f.value;
            }
            all += f.value;
        }
        EXPECT_EQ(field.has_value(), holdsCode);
        EXPECT_EQ(all.find("04719253"), std::string::npos) << "the code in plain";
        const std::string note =
            "; код розблокування запечатано для age age1qpzry9…54khce, openpgp "
            "E262968A66A0097AF343A1C93F04E68E264DA100\n";
        EXPECT_EQ(HumanLine(record).ends_with(note), holdsCode) << HumanLine(record);
        if (holdsCode) {
            EXPECT_EQ(json["unblock_code_sealed"], sealedJson);
            EXPECT_EQ(audit["unblock_code_sealed"], sealedJson);
            EXPECT_EQ(Json::parse(*field), sealedJson);
        }
    }
}

TEST(RecordTest, ExitStatusOfOutcomes) {
    using O = RecordOutcome;
    const std::pair<std::vector<O>, ExitStatus> cases[] = {
        {{O::Initialized, O::Initialized}, ExitStatus::Initialized},
        {{O::Initialized, O::Failed}, ExitStatus::Failed},
        // Skipped: initialized earlier by the same invocation.
        {{O::Skipped, O::Initialized}, ExitStatus::Initialized},
        {{O::Skipped, O::Failed}, ExitStatus::Failed},
        // Refused: a serial list kept it out, as it was meant to.
        {{O::Refused, O::Refused}, ExitStatus::Initialized},
        {{O::Refused, O::Failed}, ExitStatus::Failed},
        {{}, ExitStatus::Initialized},
        // A partly written token wins over one left as it was.
        {{O::Failed, O::PartlyInitialized, O::Initialized}, ExitStatus::PartlyInitialized},
        {{O::PartlyInitialized, O::Failed}, ExitStatus::PartlyInitialized},
    };
    for (const auto& [outcomes, status] : cases) {
        EXPECT_EQ(StatusOfOutcomes(outcomes), status);
    }
}

}  // namespace
