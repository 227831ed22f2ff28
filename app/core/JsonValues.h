// Reading JSON the way every part of the application does: strict, objects only, whole numbers.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace velkora {

// The top-level object of a JSON text, or nothing when the text is not JSON or its top level
// is not an object. A top-level array is valid JSON but still gives nothing.
std::optional<QJsonObject> jsonObject(const QByteArray &bytes);

// A JSON number with no fraction that fits in 64 bits. Booleans and texts are not numbers.
std::optional<qint64> wholeNumber(const QJsonValue &value);

// The member as a text, or nothing when it is missing or not a string.
std::optional<QString> textMember(const QJsonObject &object, const QString &key);

} // namespace velkora
