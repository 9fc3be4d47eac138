/*
 * Compares an audit file with the copies of its records in the journal, in both directions.
 * ReadJournalCopies indexes the entries by run id and seq; CompareWithJournal looks up each file
 * line there, then searches the journal for records the file lacks. The first mismatch ends the
 * comparison, so the second direction runs only when each complete line has matched.
 */
#include "JournalCopies.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <set>

#include "AuditJournal.h"
#include "ExitStatus.h"
#include "Record.h"
#include "Translation.h"

namespace {

using Json = nlohmann::ordered_json;

// stoll stops at the first character that is no digit, so the end position is checked: "12x" is
// refused, not read as 12. Empty or overflowing text throws and gives nullopt.
std::optional<int64_t> WholeNumber(const std::string& text) {
    try {
        std::size_t end = 0;
        const long long value = std::stoll(text, &end);
        return end == text.size() ? std::optional<int64_t>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The record's keys as the journal gives them, with their values.
std::map<std::string, std::string> FieldsOf(const Json& record) {
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : record.items()) {
        if (!value.is_null()) {
            fields[JournalFieldName(key)] =
                value.is_string() ? value.get<std::string>() : value.dump();
        }
    }
    return fields;
}

}  // namespace

JournalCopies ReadJournalCopies(const std::string& directory) {
    JournalCopies copies;
    for (AuditJournalEntry& fields : ReadAuditJournal(directory)) {
        // Indexing a missing field yields an empty string, which fails one of the two tests, so an
        // entry without a seq or run id is left out.
        const std::optional<int64_t> seq = WholeNumber(fields["KTINIT_SEQ"]);
        if (seq && !fields["KTINIT_RUN_ID"].empty()) {
            // Copied out first, because the entry that holds it is moved into the map. A later
            // entry with the same run and seq replaces the earlier one.
            const std::string run = fields["KTINIT_RUN_ID"];
            copies[{run, *seq}] = std::move(fields);
        }
    }
    return copies;
}

std::optional<JournalMismatch> CompareWithJournal(std::istream& file, const JournalCopies& copies) {
    std::set<std::pair<std::string, int64_t>> inFile;
    std::set<std::string> runs;
    std::map<int64_t, int64_t> lineOfSeq;
    std::string line;
    // A last line without LF sets eof as it is read, so the loop ends before comparing a torn
    // record.
    for (int64_t number = 1; std::getline(file, line) && !file.eof(); ++number) {
        const Json record = Json::parse(line, nullptr, false);
        // The order matters: indexing a const JSON object by a missing key is undefined, so each
        // key is proved present before its type is tested.
        if (!record.is_object() || !record.contains("run_id") || !record.contains("seq") ||
            !record["run_id"].is_string() || !record["seq"].is_number_integer()) {
            return JournalMismatch{number, Tr("not a record of schema 1")};
        }
        const std::pair key(record["run_id"].get<std::string>(), record["seq"].get<int64_t>());
        const auto copy = copies.find(key);
        if (copy == copies.end()) {
            return JournalMismatch{number, Tr("not in the journal")};
        }
        // The whole maps are compared, so an extra or missing field counts as a difference just as
        // a changed value does.
        if (copy->second != FieldsOf(record)) {
            return JournalMismatch{number, Tr("differs from its copy in the journal")};
        }
        inFile.insert(key);
        runs.insert(key.first);
        // emplace keeps the first line seen for a seq.
        lineOfSeq.emplace(key.second, number);
    }
    const int64_t end = static_cast<int64_t>(inFile.size()) + 1;
    for (const auto& [key, fields] : copies) {
        // The journal may hold runs that never went to this file, so only runs met in the file are
        // searched for gaps.
        if (runs.count(key.first) == 0 || inFile.count(key) > 0) {
            continue;
        }
        // Where the record would stand: before the first with a later seq.
        const auto after = lineOfSeq.upper_bound(key.second);
        return JournalMismatch{after == lineOfSeq.end() ? end : after->second,
                               TrFormat("the journal holds record %s of this run, the file does "
                                        "not",
                                        {std::to_string(key.second)})};
    }
    return std::nullopt;
}
