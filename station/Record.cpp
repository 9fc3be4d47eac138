#include "Record.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "CardErrors.h"
#include "HexText.h"
#include "ShownText.h"
#include "TokenStateText.h"
#include "Wipe.h"

namespace {

using Json = nlohmann::ordered_json;

// Reader names and labels that are not UTF-8 are shown, not refused.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

const char* ContentKey(ReaderContent content) {
    switch (content) {
        case ReaderContent::Empty:
            return "empty";
        case ReaderContent::Busy:
            return "busy";
        case ReaderContent::Unknown:
            return "unknown";
        case ReaderContent::Kt521:
            return "kt521";
        case ReaderContent::Kt522:
            return "kt522";
    }
    return "unknown";
}

const char* ContentText(ReaderContent content) {
    switch (content) {
        case ReaderContent::Empty:
            return StateText(nsAbsent, 0);
        case ReaderContent::Busy:
            return StateText(nsBusy, 0);
        case ReaderContent::Unknown:
            return StateText(nsUnknown, 0);
        case ReaderContent::Kt521:
            return StateText(nsActive, kSubtype521);
        case ReaderContent::Kt522:
            return StateText(nsActive, kSubtype522);
    }
    return StateText(nsUnknown, 0);
}

const char* OutcomeKey(RecordOutcome outcome) {
    switch (outcome) {
        case RecordOutcome::Initialized:
            return "initialized";
        case RecordOutcome::Failed:
            return "failed";
        case RecordOutcome::PartlyInitialized:
            return "partly-initialized";
        case RecordOutcome::Skipped:
            return "skipped";
        case RecordOutcome::Refused:
            return "refused";
    }
    return "failed";
}

const char* OutcomeText(RecordOutcome outcome) {
    switch (outcome) {
        case RecordOutcome::Initialized:
            return "ініціалізовано";
        case RecordOutcome::Failed:
            return "не ініціалізовано";
        case RecordOutcome::PartlyInitialized:
            return kPartlyInitializedText;
        case RecordOutcome::Skipped:
            return "пропущено";
        case RecordOutcome::Refused:
            return "відхилено";
    }
    return "не ініціалізовано";
}

Json SerialJson(const std::optional<Serial>& serial) {
    return serial ? Json(HexUpper(serial->data(), serial->size())) : Json(nullptr);
}

template <typename T>
Json OrNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The token's record as JsonLine gives it, without a drawn code.
Json TokenJson(const TokenRecord& record) {
    Json json;
    json["schema"] = kRecordSchema;
    json["time"] = IsoTimeUtc(record.time);
    json["reader"] = record.reader;
    json["model"] = ModelName(record.model);
    json["serial"] = SerialJson(record.serial);
    json["outcome"] = OutcomeKey(record.outcome);
    json["error"] = OrNull(record.error);
    json["error_code"] = OrNull(record.errorCode);
    json["pin_tries"] = record.pinTries;
    json["label"] = record.label;
    json["duration_ms"] = record.durationMs;
    if (record.sealedCode) {
        Json sealed = Json::object();
        if (record.sealedCode->age) {
            sealed["age"] = *record.sealedCode->age;
        }
        if (record.sealedCode->openpgp) {
            sealed["openpgp"] = *record.sealedCode->openpgp;
        }
        json["unblock_code_sealed"] = std::move(sealed);
    }
    // Only in administrative-key mode.
    if (record.adminKeyCheck) {
        json["admin_key_check"] = *record.adminKeyCheck;
    }
    if (record.adminMasterCheck) {
        json["admin_master_check"] = *record.adminMasterCheck;
    }
    json["station"] = record.station;
    json["run_id"] = record.runId;
    json["seq"] = record.seq;
    json["prev"] = record.prev;
    if (record.batch) {
        json["batch"] = *record.batch;
    }
    if (record.assignee) {
        json["assignee"] = *record.assignee;
    }
    return json;
}

// "; код розблокування запечатано для age age1qz…7kd2, openpgp FPR"
std::string SealedNote(const SealedCode& sealed) {
    std::string note = "; код розблокування запечатано для ";
    for (std::size_t i = 0; i < sealed.keepers.size(); ++i) {
        note += (i == 0 ? "" : ", ") + ShownText(sealed.keepers[i]);
    }
    return note;
}

// The human line without its end; with `withCode`, a drawn code ends it.
// The reader's name and the error text come from outside: shown escaped.
std::string HumanText(const TokenRecord& record, bool withCode) {
    const std::string reader = ShownText(record.reader);
    const std::string error = record.error ? ShownText(*record.error) : std::string();
    std::string line;
    // Room for a drawn code without growing, which would leave a copy behind.
    line.reserve(reader.size() + error.size() + 256);
    line += reader + ": " + ModelName(record.model) + ", серійний номер ";
    line += record.serial ? HexUpper(record.serial->data(), record.serial->size()) : "-";
    line += ": ";
    line += OutcomeText(record.outcome);
    if (record.error) {
        line += ": " + error;
    }
    if (record.errorCode) {
        line += " (" + *record.errorCode + ")";
    }
    if (record.sealedCode) {
        line += SealedNote(*record.sealedCode);
    }
    if (record.adminKeyCheck) {
        line += "; контрольне значення адміністративного ключа " + *record.adminKeyCheck;
    }
    if (withCode && record.unblockCode) {
        // Appended by itself: a temporary joined string would keep a copy.
        line += "; код розблокування ";
        line += *record.unblockCode;
    }
    return line;
}

// The journal's priority: a token that may be partly written needs someone
// to look at it (err), one that failed with nothing written is a warning;
// a token a serial list kept out is worth a notice.
int PriorityOf(RecordOutcome outcome) {
    switch (outcome) {
        case RecordOutcome::Initialized:
        case RecordOutcome::Skipped:
            return 6;
        case RecordOutcome::Refused:
            return 5;
        case RecordOutcome::Failed:
            return 4;
        case RecordOutcome::PartlyInitialized:
            return 3;
    }
    return 4;
}

}  // namespace

TokenRecord::~TokenRecord() {
    if (unblockCode) {
        SecureWipe(*unblockCode);
    }
}

std::string JournalFieldName(const std::string& key) {
    std::string name = "KTINIT_";
    for (const char c : key) {
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

std::string HexUpper(const uint8_t* data, std::size_t size) {
    return HexText(data, size, HexCase::Upper);
}

std::string IsoTimeUtc(std::chrono::system_clock::time_point time) {
    // The calendar of the C++ library, the same on every platform (no
    // gmtime_r on Windows).
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::milliseconds>(time - day));
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return text.data();
}

RecordOutcome OutcomeOf(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Initialized:
            return RecordOutcome::Initialized;
        case RunOutcome::NotStarted:
        case RunOutcome::Failed:
            return RecordOutcome::Failed;
        case RunOutcome::PartlyInitialized:
            return RecordOutcome::PartlyInitialized;
        case RunOutcome::Skipped:
            return RecordOutcome::Skipped;
    }
    return RecordOutcome::Failed;
}

std::optional<std::string> ErrorCodeOf(const RunResult& result) {
    if (result.statusWord) {
        return Hex(*result.statusWord, 4);
    }
    if (result.errorCode) {
        return Hex(*result.errorCode, 8);
    }
    return std::nullopt;
}

std::string JsonLine(const ReaderRecord& record) {
    Json json;
    json["schema"] = kRecordSchema;
    json["reader"] = record.reader;
    json["state"] = ContentKey(record.content);
    json["atr"] =
        record.atr.empty() ? Json(nullptr) : Json(HexUpper(record.atr.data(), record.atr.size()));
    json["serial"] = SerialJson(record.serial);
    return Dump(json);
}

std::string HumanLine(const ReaderRecord& record) {
    std::string line = ShownText(record.reader) + "\t" + ContentText(record.content) + "\t";
    line += record.atr.empty() ? "-" : HexUpper(record.atr.data(), record.atr.size());
    line += "\t";
    line += record.serial ? HexUpper(record.serial->data(), record.serial->size()) : "-";
    return line + "\n";
}

std::string JsonLine(const TokenRecord& record) {
    std::string line = Dump(TokenJson(record));
    if (!record.unblockCode) {
        return line;
    }
    // The code is added by hand, into room made first: the serializer's
    // buffers and a string growing after the code was in it would leave
    // copies behind. A drawn code is digits: nothing to escape.
    const std::string& code = *record.unblockCode;
    constexpr char kKey[] = ",\"unblock_code\":\"";
    line.resize(line.size() - 2);  // "}\n"
    line.reserve(line.size() + sizeof(kKey) + code.size() + 3);
    line += kKey;
    line += code;
    line += "\"}\n";
    return line;
}

std::string HumanLine(const TokenRecord& record) {
    return HumanText(record, true) + "\n";
}

std::string AuditJsonLine(const TokenRecord& record, const AuditOrigin& origin) {
    Json json = TokenJson(record);
    json["user"] = origin.user;
    json["host"] = origin.host;
    return Dump(json);
}

std::vector<JournalField> JournalFields(const TokenRecord& record, const AuditOrigin& origin) {
    std::vector<JournalField> fields = {
        {"MESSAGE", HumanText(record, false)},
        {"MESSAGE_ID", kAuditMessageId},
        {"PRIORITY", std::to_string(PriorityOf(record.outcome))},
        {"SYSLOG_IDENTIFIER", "ktinit-cli"},
    };
    // The JSON line's keys, upper-cased, as KTINIT_ fields: one source for
    // both, so that neither gains a field the other lacks.
    Json json = TokenJson(record);
    json["user"] = origin.user;
    json["host"] = origin.host;
    for (const auto& [key, value] : json.items()) {
        if (value.is_null()) {
            continue;
        }
        fields.push_back(
            {JournalFieldName(key), value.is_string() ? value.get<std::string>() : value.dump()});
    }
    return fields;
}
