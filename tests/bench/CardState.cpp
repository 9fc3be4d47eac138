#include "CardState.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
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
    return state.value("keys").toObject().value(id).toObject();
}

std::string StringField(const QJsonObject& object, const char* name) {
    return object.value(name).toString().toStdString();
}

}  // namespace bench
