/*
 * Merges token records from many sources into one line per serial number and renders each line as
 * JSON or tab-separated text. InventoryRecordOf normalizes the raw keys, BuildInventory filters,
 * sorts and folds the records, and the two line functions format the result. The folding depends
 * on the sort: records of one serial must be adjacent and in time order.
 */
#include "Inventory.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "ShownText.h"
#include "Translation.h"

namespace {

using Json = nlohmann::ordered_json;

std::optional<std::string> KeyOf(const std::map<std::string, std::string>& keys,
                                 const std::string& key) {
    const auto found = keys.find(key);
    if (found == keys.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A partly initialized token counts as written, so its station is listed although `initialized`
// does not rise.
bool WroteTheToken(const std::string& outcome) {
    return outcome == "initialized" || outcome == "partly-initialized";
}

// What tells one record from another: a record read twice agrees in all of it.
auto Identity(const InventoryRecord& r) {
    // The tuple holds references, yet compares the strings they refer to. Batch and assignee are
    // left out, so two records that differ only there count as one.
    return std::tie(r.serial, r.time, r.station, r.reader, r.outcome, r.user);
}

std::string OrDash(const std::optional<std::string>& text) {
    return text ? ShownText(*text) : "-";
}

}  // namespace

std::optional<InventoryRecord> InventoryRecordOf(const std::map<std::string, std::string>& keys) {
    const auto serial = KeyOf(keys, "serial");
    const auto outcome = KeyOf(keys, "outcome");
    const auto time = KeyOf(keys, "time");
    // The serial must also be non-empty, because it is the key that records are grouped by.
    if (!serial || serial->empty() || !outcome || !time) {
        return std::nullopt;
    }
    const auto when = ParseRecordTime(*time);
    if (!when) {
        return std::nullopt;
    }
    InventoryRecord record;
    record.serial = *serial;
    // Upper case makes "ab12" and "AB12" the same serial in the sort and the grouping. The
    // unsigned char parameter matters, since toupper is undefined for negative values.
    std::transform(record.serial.begin(), record.serial.end(), record.serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    record.outcome = *outcome;
    record.station = KeyOf(keys, "station").value_or(KeyOf(keys, "host").value_or(""));
    record.time = *time;
    record.when = *when;
    record.user = KeyOf(keys, "user").value_or("");
    record.reader = KeyOf(keys, "reader").value_or("");
    record.batch = KeyOf(keys, "batch");
    record.assignee = KeyOf(keys, "assignee");
    return record;
}

std::vector<InventoryLine> BuildInventory(std::vector<InventoryRecord> records,
                                          const TimeBounds& bounds) {
    // Records outside the bounds are gone before anything is counted, so an initialization before
    // `since` adds nothing to the flag.
    std::erase_if(records, [&bounds](const InventoryRecord& r) {
        return (bounds.since && r.when < *bounds.since) ||
               (bounds.until && r.when >= *bounds.until);
    });
    // By serial, then time; records of the same moment keep the order read.
    std::stable_sort(records.begin(), records.end(),
                     [](const InventoryRecord& a, const InventoryRecord& b) {
                         return std::tie(a.serial, a.when) < std::tie(b.serial, b.when);
                     });
    std::vector<InventoryLine> lines;
    // References into `records`, which stays as it is from here on.
    std::set<decltype(Identity(records.front()))> seen;
    for (const InventoryRecord& record : records) {
        // insert reports false when an equal identity is already present, which is how a second
        // copy of a record is kept from raising the count.
        if (!seen.insert(Identity(record)).second) {
            continue;
        }
        // Sorting has put equal serials side by side, so comparing with the last line is enough to
        // tell whether a new one begins.
        if (lines.empty() || lines.back().latest.serial != record.serial) {
            lines.push_back({record, 0, {}, false});
        }
        InventoryLine& line = lines.back();
        // Overwritten for each record in ascending time, so the last one left is the latest,
        // whatever its outcome. A later failed run thus shows as the outcome while the earlier
        // counts remain.
        line.latest = record;
        if (record.outcome == "initialized") {
            ++line.initialized;
        }
        if (WroteTheToken(record.outcome) && std::find(line.stations.begin(), line.stations.end(),
                                                       record.station) == line.stations.end()) {
            line.stations.push_back(record.station);
        }
    }
    for (InventoryLine& line : lines) {
        // One "initialized" at station A and one "partly-initialized" at station B give a count of
        // 1 but two stations, and the line is flagged.
        line.flagged = line.initialized > 1 || line.stations.size() > 1;
    }
    return lines;
}

std::string InventoryJsonLine(const InventoryLine& line) {
    const InventoryRecord& r = line.latest;
    Json json;
    json["serial"] = r.serial;
    json["outcome"] = r.outcome;
    json["station"] = r.station;
    json["time"] = r.time;
    json["user"] = r.user;
    // A missing batch or assignee is written as null, so each line has the same keys.
    json["batch"] = r.batch ? Json(*r.batch) : Json(nullptr);
    json["assignee"] = r.assignee ? Json(*r.assignee) : Json(nullptr);
    json["initialized"] = line.initialized;
    json["stations"] = line.stations;
    json["flagged"] = line.flagged;
    // The replace handler substitutes invalid UTF-8; the default handler would throw and end the
    // output.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string InventoryHumanLine(const InventoryLine& line) {
    const InventoryRecord& r = line.latest;
    std::string text = ShownText(r.serial) + "\t" + ShownText(r.outcome) + "\t" +
                       ShownText(r.station) + "\t" + r.time + "\t" + ShownText(r.user) + "\t" +
                       OrDash(r.batch) + "\t" + OrDash(r.assignee) + "\t" +
                       std::to_string(line.initialized);
    // The flag text is an extra ninth column, present only on flagged lines.
    if (line.flagged) {
        std::string stations;
        for (const std::string& station : line.stations) {
            if (!stations.empty()) {
                stations += ", ";
            }
            stations += ShownText(station);
        }
        text += '\t';
        text += TrFormat("FLAGGED: initialized %s times, at %s",
                         {std::to_string(line.initialized), stations});
    }
    return text + "\n";
}
