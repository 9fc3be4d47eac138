/*
 * Turns the simulator's JSON line into a Qt object, picks keys and strings out of it, and computes
 * the counters a test should find after one more run. Only the parsing throws on bad JSON; the
 * lookups fall back to empty values.
 */
#include "CardState.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdio>
#include <stdexcept>

namespace bench {

QJsonObject ParseCardState(const std::string& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError) {
        throw std::runtime_error("the card state is no JSON: " + error.errorString().toStdString() +
                                 " at offset " + std::to_string(error.offset));
    }
    if (!document.isObject()) {
        throw std::runtime_error("the card state is no JSON object");
    }
    return document.object();
}

QJsonObject KeyEntry(const QJsonObject& state, const char* id) {
    // Qt yields an empty object at each missing or mistyped step, so no check is needed between
    // them.
    return state.value("keys").toObject().value(id).toObject();
}

std::string StringField(const QJsonObject& object, const char* name) {
    return object.value(name).toString().toStdString();
}

std::string CountersPlusOne(const std::string& hex) {
    std::string next;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
        const unsigned low = std::stoul(hex.substr(i, 2), nullptr, 16);
        const unsigned high = std::stoul(hex.substr(i + 2, 2), nullptr, 16);
        // "FF00" is low FF, high 00: 0x00FF + 1 = 0x0100, printed low byte first as "0001". The
        // mask turns "FFFF" into "0000".
        const unsigned value = ((high << 8 | low) + 1) & 0xFFFF;
        char digits[5];
        std::snprintf(digits, sizeof digits, "%02X%02X", value & 0xFF, value >> 8);
        next += digits;
    }
    return next;
}

}  // namespace bench
