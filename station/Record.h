#pragma once
// What the program tells about each reader (list) and each token (init): one
// struct each, from which both the JSON line and the human line are made.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "SealedCode.h"
#include "TokenRun.h"
#include "TokenStateText.h"

using Serial = std::array<uint8_t, 8>;

// What a reader holds, as list names it.
enum class ReaderContent { Empty, Busy, Unknown, Kt521, Kt522 };

struct ReaderRecord {
    std::string reader;
    ReaderContent content = ReaderContent::Empty;
    // Empty when there is no card.
    std::vector<uint8_t> atr;
    std::optional<Serial> serial;
};

// The end of one token's run. Holds a drawn unblock code, wiped when the
// record goes.
struct TokenRecord {
    TokenRecord() = default;
    TokenRecord(const TokenRecord&) = default;
    TokenRecord& operator=(const TokenRecord&) = default;
    ~TokenRecord();

    // The end of the run.
    std::chrono::system_clock::time_point time;
    std::string reader;
    int32_t model = 0;
    std::optional<Serial> serial;
    RecordOutcome outcome = RecordOutcome::Failed;
    // The card layer's text, or why the run did not start; never a code.
    std::optional<std::string> error;
    // 4 hex digits for a status word, 8 for a PC/SC or card layer code.
    std::optional<std::string> errorCode;
    int pinTries = 0;
    std::string label;
    std::int64_t durationMs = 0;
    // Only a code the program drew: one the operator gave is never repeated.
    std::optional<std::string> unblockCode;
    // The code sealed to its keepers, in place of the code: safe to keep, so
    // in every form of the record, the audit's too.
    std::optional<SealedCode> sealedCode;
    // Administrative-key mode: the check value of the token's key (6 hex
    // digits), once the key is known; with a master, the master's.
    std::optional<std::string> adminKeyCheck;
    std::optional<std::string> adminMasterCheck;
    // The run's marks (RunStamp) and the record's link in the audit chain
    // (RecordChain): the same in every form of the record.
    std::string station;
    std::string runId;
    int64_t seq = 0;
    std::string prev;
    std::optional<std::string> batch;
    std::optional<std::string> assignee;
};

inline constexpr int kRecordSchema = 1;

// The journal entries of token records carry this MESSAGE_ID, so that
// `journalctl MESSAGE_ID=...` finds them and nothing else.
inline constexpr char kAuditMessageId[] = "8086d7e1351d47539352e689160def7b";

// Who made the record and where: the audit adds them to every record.
struct AuditOrigin {
    std::string user;
    std::string host;
};

// One field of a journal entry: an upper-case name, and a value that may be
// any bytes.
struct JournalField {
    std::string name;
    std::string value;
};

// The journal's field for a key of the JSON record: "KTINIT_" and the key
// upper-cased.
std::string JournalFieldName(const std::string& key);

// Upper-case hex, two digits a byte.
std::string HexUpper(const uint8_t* data, std::size_t size);
// "2024-05-01T09:30:00.125Z"
std::string IsoTimeUtc(std::chrono::system_clock::time_point time);

RecordOutcome OutcomeOf(RunOutcome outcome);
// The run's failure code as the record gives it, or nothing.
std::optional<std::string> ErrorCodeOf(const RunResult& result);

// One line each, ended by "\n". A line that holds a drawn code is the
// caller's to wipe once written.
std::string JsonLine(const ReaderRecord& record);
std::string HumanLine(const ReaderRecord& record);
std::string JsonLine(const TokenRecord& record);
std::string HumanLine(const TokenRecord& record);

// The audit's forms of a token record: never a code, drawn or given (a sealed
// one is kept). The JSON line is JsonLine's object without unblock_code, plus
// user and host.
std::string AuditJsonLine(const TokenRecord& record, const AuditOrigin& origin);
// MESSAGE (the human line), MESSAGE_ID, PRIORITY by outcome and one KTINIT_
// field per key of the JSON line; a field that would be null is left out.
std::vector<JournalField> JournalFields(const TokenRecord& record, const AuditOrigin& origin);
