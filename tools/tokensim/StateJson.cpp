/*
 * Turns a card's state into one JSON object by streaming it through a JsonWriter, without building
 * a tree first. CardStateJson opens the object and passes the same writer to helpers, each of
 * which adds one or more keys with their complete values. The helpers only read the card. Since
 * output is sequential, the order of calls is the order of the members, and whatever a helper
 * opens it must also close.
 */
#include "StateJson.h"

#include <algorithm>

#include "CardOs.h"
#include "Hex.h"
#include "JsonWriter.h"

namespace tokensim {

namespace {

void WriteSession(JsonWriter& json, const CardOs& card) {
    const auto& session = card.CurrentSession();
    // session.df is an index into dfs, and session.ef, when set, an index into the files of that
    // entry. Neither is checked here, so both must be in range.
    const auto& df = card.Contents().dfs[session.df];
    json.Key("session").BeginObject();
    json.Key("df").String(df.name);
    json.Key("ef");
    if (session.ef) {
        json.String(Hex(df.files[*session.ef].fid));
    } else {
        json.Null();
    }
    json.Key("administrative").Bool(session.administrative);
    json.Key("verified").BeginArray();
    for (const auto key : session.verified) {
        json.String(Hex(key));
    }
    json.EndArray().EndObject();
}

void WriteApplications(JsonWriter& json, const CardContents& contents) {
    json.Key("applications").BeginArray();
    // Entry 0 is not listed as an application, although its files and record are written below
    // when it is present. Absent applications are listed too, with "present" false.
    for (std::size_t i = 1; i < contents.dfs.size(); ++i) {
        const auto& df = contents.dfs[i];
        json.BeginObject();
        json.Key("name").String(df.name);
        json.Key("aid").String(Hex(df.aid));
        json.Key("present").Bool(df.present);
        json.EndObject();
    }
    json.EndArray();
}

void WriteFilesAndRecords(JsonWriter& json, const CardContents& contents) {
    json.Key("files").BeginArray();
    for (const auto& df : contents.dfs) {
        if (!df.present) {
            continue;
        }
        for (const auto& file : df.files) {
            json.BeginObject();
            json.Key("df").String(df.name);
            json.Key("fid").String(Hex(file.fid));
            json.Key("data").String(Hex(file.content));
            json.Key("access").String(Hex(file.access));
            json.EndObject();
        }
    }
    json.EndArray();
    json.Key("records").BeginArray();
    // A second pass over the same entries, because the files array has to be closed before the
    // records array can open. An entry holds at most one record, so it adds one object or none.
    for (const auto& df : contents.dfs) {
        if (!df.present || !df.record) {
            continue;
        }
        json.BeginObject();
        json.Key("df").String(df.name);
        json.Key("ins").String(Hex(df.record->ins));
        json.Key("data").String(Hex(df.record->bytes));
        json.EndObject();
    }
    json.EndArray();
}

void WriteKeys(JsonWriter& json, const CardContents& contents) {
    json.Key("keys").BeginObject();
    // The key's id becomes the member name, in hex, because JSON allows only strings there.
    for (const auto& [id, key] : contents.keys) {
        json.Key(Hex(id)).BeginObject();
        json.Key("value").String(Hex(key.value));
        json.Key("tryCounter").String(Hex(key.tryCounter));
        json.Key("triesLeft").Number(static_cast<std::uint64_t>(key.TriesLeft()));
        json.Key("tryLimit").Number(static_cast<std::uint64_t>(key.TryLimit()));
        json.Key("blocked").Bool(key.Blocked());
        json.EndObject();
    }
    json.EndObject();
}

void WriteCountersAndLabel(JsonWriter& json, const CardOs& card) {
    // The key is already written at this point, so both branches must write a value; leaving out
    // the null would break the JSON.
    json.Key("counters");
    if (const auto counters = card.Counters()) {
        json.String(Hex(*counters));
    } else {
        json.Null();
    }
    json.Key("label");
    if (const auto label = card.Label()) {
        // Without a 00 byte, end is the label's end and the whole label becomes text. The bytes 41
        // 42 00 43 give the text "AB", while "hex" still shows all four.
        const auto end = std::find(label->begin(), label->end(), 0x00);
        json.BeginObject();
        json.Key("hex").String(Hex(*label));
        json.Key("text").String(std::string(label->begin(), end));
        json.EndObject();
    } else {
        json.Null();
    }
}

void WriteWrites(JsonWriter& json, const CardOs& card) {
    json.Key("writes").BeginArray();
    for (const auto& write : card.Writes()) {
        json.BeginObject();
        json.Key("apdu").Number(write.apdu);
        json.Key("target").String(write.target);
        json.Key("command").String(Hex(write.command));
        json.EndObject();
    }
    json.EndArray();
}

}  // namespace

// The writer stays inside the outer object between the helpers, so a new section can be added as
// another call before EndObject.
std::string CardStateJson(const CardOs& card) {
    JsonWriter json;
    json.BeginObject();
    json.Key("model").String(card.Profile().name);
    json.Key("atr").String(Hex(card.Profile().atr));
    json.Key("serial").String(Hex(card.Profile().serial));
    json.Key("apdus").Number(card.ApdusProcessed());
    WriteSession(json, card);
    WriteApplications(json, card.Contents());
    WriteFilesAndRecords(json, card.Contents());
    WriteKeys(json, card.Contents());
    WriteCountersAndLabel(json, card);
    WriteWrites(json, card);
    json.EndObject();
    return json.Text();
}

}  // namespace tokensim
