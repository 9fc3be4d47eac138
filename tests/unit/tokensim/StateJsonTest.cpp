// The card state as JSON: well-formed whatever the card holds, with the fields tests read.
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardState.h"
#include "CardTestSupport.h"
#include "JsonWriter.h"

namespace tokensim::test {
namespace {

// A missing or non-string value becomes an empty string, so a wrong field shows up as a failed
// comparison.
std::string Str(const QJsonValue& value) {
    return value.toString().toStdString();
}

TEST(StateJsonTest, HoldsKeysCountersLabelApplicationsAndWrites) {
    CardSetup setup;
    setup.faults.lackingApps = {"DATAau"};
    CardOs card = MakeCard(setup);
    // A label with a quote, a backslash, a control character and a cut Cyrillic letter.
    const Bytes label = H("41225C0A42D0");
    // Eight leading bytes and six of label make 14; zeros fill the record to 40, which is the 28
    // (hex) in the command's length byte.
    Bytes record = Concat(H("0100000000000000"), label);
    record.resize(40, 0x00);
    // The order counts: the password opens the administrative session, the second command writes
    // key 09, the third selects the application whose record the fourth writes, and the last two
    // set the current folder and file.
    for (const std::string& command : std::vector<std::string>{
             "80484D46083132333435363738", "80F40109220500" + Hex(Bytes(32, 0x00)),
             "00A404000AFA5A5544534734313435", "8046000028" + Hex(record),
             "00A4040008FA5A554452534144", "00B0820204"}) {
        // Fatal, because the counts and positions checked below hold only if all six commands
        // succeeded.
        ASSERT_EQ(Sw(Send(card, command)), "9000");
    }

    const QJsonObject state = bench::ParseCardState(card.StateJson());

    EXPECT_EQ(Str(state["model"]), "kt521");
    EXPECT_EQ(state["apdus"].toInt(), 6);
    const QJsonObject key09 = state["keys"]["09"].toObject();
    EXPECT_EQ(Str(key09["tryCounter"]), "00");
    EXPECT_EQ(key09["triesLeft"].toInt(), 0);
    EXPECT_TRUE(key09["blocked"].toBool());
    EXPECT_EQ(Str(state["keys"]["05"]["tryCounter"]), "33");
    EXPECT_EQ(Str(state["counters"]), "05000200");
    // The label field is 32 bytes: the six given and 26 of padding.
    EXPECT_EQ(Str(state["label"]["hex"]), Hex(Concat(label, Bytes(26, 0x00))));
    // The text stops before the zero padding. The lone D0 has no continuation byte after it and
    // becomes U+FFFD, EF BF BD in UTF-8.
    EXPECT_EQ(Str(state["label"]["text"]), "A\"\\\nB\xEF\xBF\xBD");
    EXPECT_EQ(Str(state["session"]["df"]), "RSAD");
    // The read's 82 has its top bit set, so its low five bits name file 2, which becomes the
    // current one.
    EXPECT_EQ(Str(state["session"]["ef"]), "0002");
    EXPECT_TRUE(state["session"]["administrative"].toBool());

    const QJsonArray applications = state["applications"].toArray();
    // The lacking application stays in the list, marked as not present.
    ASSERT_EQ(applications.size(), 3);
    EXPECT_EQ(Str(applications[2]["name"]), "DATAau");
    EXPECT_FALSE(applications[2]["present"].toBool());
    EXPECT_TRUE(applications[0]["present"].toBool());

    const QJsonArray writes = state["writes"].toArray();
    // Two of the six commands wrote something; "apdu" is the command's position counted from 1,
    // hence 2 and 4.
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0]["apdu"].toInt(), 2);
    EXPECT_EQ(Str(writes[0]["target"]), "key 09");
    EXPECT_EQ(writes[1]["apdu"].toInt(), 4);
    EXPECT_EQ(Str(writes[1]["target"]), "record SG4145");
    EXPECT_EQ(Str(writes[1]["command"]), "8046000028" + Hex(record));
}

TEST(StateJsonTest, LackingApplicationsGiveNullCountersAndLabel) {
    CardSetup setup;
    setup.model = Model::kKt522;
    setup.faults.lackingApps = {"DS2v0"};
    const QJsonObject state = bench::ParseCardState(MakeCard(setup).StateJson());
    // Requires an explicit null: a field left out would be undefined in Qt, and isNull would be
    // false.
    EXPECT_TRUE(state["counters"].isNull());
    EXPECT_TRUE(state["label"].isNull());
    EXPECT_TRUE(state["writes"].toArray().isEmpty());
}

// Each byte that is not part of valid UTF-8 gets its own U+FFFD: the overlong C0 AF gives two, the
// surrogate ED A0 80 three. Texts with control or zero bytes carry an explicit length, without
// which the zero would cut the string.
TEST(JsonStringTest, EscapesAndReplacesWhatJsonCannotCarry) {
    const struct {
        const char* name;
        std::string text;
        std::string literal;
    } cases[] = {
        {"plain", "KT-521", "\"KT-521\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control characters", std::string("\x01\x1F\t", 3), "\"\\u0001\\u001f\\u0009\""},
        {"zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"two-, three- and four-byte characters", "\xD0\x9F\xE2\x82\xAC\xF0\x9F\x94\x91",
         "\"\xD0\x9F\xE2\x82\xAC\xF0\x9F\x94\x91\""},
        {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"overlong form", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut at the end", "ok\xE2\x82", "\"ok\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonString(c.text), c.literal);
        // Wrapped in an object so that Qt's parser also has to accept the literal, independently
        // of the expected text above.
        const std::string wrapped = "{\"v\":" + JsonString(c.text) + "}";
        QJsonObject parsed;
        EXPECT_NO_THROW(parsed = bench::ParseCardState(wrapped));
        EXPECT_TRUE(parsed["v"].isString());
    }
}

}  // namespace
}  // namespace tokensim::test
