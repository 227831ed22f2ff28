// The language rule and the translation table, decided from plain values.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace velkora {

// Language code → (Dutch source text → text to show).
using TranslationTable = QHash<QString, QHash<QString, QString>>;

// The supported codes, in the order of the language picker.
const QStringList &supportedLanguages();

// The stored choice when it is exactly a supported code, else the first preferred language
// whose first two characters are one, else "en".
QString chooseLanguage(const std::optional<QString> &stored, const QStringList &preferred);

// The whole table, or an empty one when any value at either level has the wrong kind.
TranslationTable decodeTranslationTable(const QByteArray &bytes);

QString lookUp(const TranslationTable &table, const QString &language, const QString &text);

} // namespace velkora
