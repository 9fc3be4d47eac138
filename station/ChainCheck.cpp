/*
 * Checks a stream of audit lines from the first to the last and stops at the first problem. Each
 * line must be complete, fit the schema, carry the next seq and hold in prev the hash of the line
 * before it. The previous line's text and seq are the only state carried from one turn to the
 * next, so the file is never held whole.
 */
#include "ChainCheck.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

#include "Gcrypt.h"
#include "Record.h"
#include "RecordChain.h"
#include "Translation.h"

namespace {

using Json = nlohmann::json;

bool IsLowerHex(const Json& value, std::size_t digits) {
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Why `record` is no token record of the schema, or nothing.
std::optional<std::string> SchemaProblem(const Json& record) {
    // A line that failed to parse arrives as a discarded value, which is no object either.
    if (!record.is_object()) {
        return Tr("not a JSON record");
    }
    if (!record.contains("schema") || record["schema"] != kRecordSchema) {
        return Tr("not a record of schema 1");
    }
    // Presence is tested before each lookup, because operator[] on a const object must not be
    // given a missing key.
    for (const char* key : {"time", "reader", "outcome", "station"}) {
        if (!record.contains(key) || !record[key].is_string()) {
            return TrFormat("no text \"%s\"", {key});
        }
    }
    if (!record.contains("run_id") || !IsLowerHex(record["run_id"], 32)) {
        return Tr("no \"run_id\" of 32 hex digits");
    }
    if (!record.contains("seq") || !record["seq"].is_number_integer()) {
        return Tr("no whole number \"seq\"");
    }
    if (!record.contains("prev") || !IsLowerHex(record["prev"], 64)) {
        return Tr("no \"prev\" of 64 hex digits");
    }
    return std::nullopt;
}

}  // namespace

ChainCheck CheckChain(std::istream& lines) {
    ChainCheck check;
    std::string line;
    std::string previous;
    int64_t previousSeq = 0;
    // The count of records accepted so far stays in the result.
    const auto broken = [&check](int64_t at, std::string what) {
        check.verdict = ChainCheck::Verdict::Broken;
        check.line = at;
        check.what = std::move(what);
        return check;
    };
    for (int64_t number = 1; std::getline(lines, line); ++number) {
        // getline reaches the end of the stream only when no LF closed the line; after a final LF
        // the next call fails and ends the loop instead.
        if (lines.eof()) {
            // The last line without its LF: its write never completed.
            check.verdict = ChainCheck::Verdict::TornLast;
            check.line = number;
            check.what = Tr("the last line is incomplete (an interrupted write)");
            return check;
        }
        const Json record = Json::parse(line, nullptr, false);
        if (const std::optional<std::string> problem = SchemaProblem(record)) {
            return broken(number, *problem);
        }
        const int64_t seq = record["seq"].get<int64_t>();
        // Starting from 0, the first line must have seq 1. After seq 4, another 4 is reported as
        // inserted or moved, and 6 as a removal.
        const int64_t expected = previousSeq + 1;
        if (seq < expected) {
            return broken(number, TrFormat("seq %s does not follow %s: a line inserted or moved "
                                           "here",
                                           {std::to_string(seq), std::to_string(previousSeq)}));
        }
        if (seq > expected) {
            return broken(number,
                          TrFormat("seq %s follows %s: a line removed or moved before this one",
                                   {std::to_string(seq), std::to_string(previousSeq)}));
        }
        const bool first = number == 1;
        if (record["prev"] != (first ? std::string(kFirstPrev) : Sha256Hex(previous))) {
            // The record before changed, or this one's prev did: the earlier
            // line is named, the one an edit most likely touched.
            return first ? broken(number, Tr("the first record's prev is not 64 zeros"))
                         : broken(number - 1, Tr("changed after it was written (the next "
                                                 "line's prev does not match it)"));
        }
        // The text as read, without its LF, is what gets hashed; JSON written out again could
        // differ in its bytes.
        previous = line;
        previousSeq = seq;
        ++check.records;
    }
    return check;
}
