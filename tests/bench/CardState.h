#pragma once
// The card state a token simulator prints: one line of JSON, its fields listed in
// tools/tokensim/StateJson.h, read into Qt's JSON types. The state holds codes and keys, so
// nothing here ever repeats it in a message.
#include <QJsonObject>
#include <string>

namespace bench {

// The state as an object. Throws std::runtime_error, naming only the parse error and where it
// is, when the text is no JSON object.
QJsonObject ParseCardState(const std::string& json);

// The entry of key `id` ("05", "11", ...) of a state; empty when the card has no such key.
QJsonObject KeyEntry(const QJsonObject& state, const char* id);

// A string member as UTF-8; empty when it is missing or no string.
std::string StringField(const QJsonObject& object, const char* name);

// The state's "counters" (two 16-bit counters, low byte first, in hex) as one
// run leaves them: each increased by one, modulo 65536.
std::string CountersPlusOne(const std::string& hex);

}  // namespace bench
