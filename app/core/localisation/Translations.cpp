/*
 * Picks the language and reads the table that lookUp() then searches by language and by source
 * text. A gap in the table is no error: the source text itself is shown.
 */
#include "Translations.h"

#include "core/JsonValues.h"

namespace velkora {

const QStringList &supportedLanguages()
{
    static const QStringList codes{QStringLiteral("nl"), QStringLiteral("en"),
                                   QStringLiteral("fr")};
    return codes;
}

QString chooseLanguage(const std::optional<QString> &stored, const QStringList &preferred)
{
    // A stored choice must match in full, while a preferred "en-GB" is cut to "en" below.
    if (stored && supportedLanguages().contains(*stored))
        return *stored;
    for (const QString &language : preferred) {
        const QString prefix = language.left(2);
        if (supportedLanguages().contains(prefix))
            return prefix;
    }
    return QStringLiteral("en");
}

TranslationTable decodeTranslationTable(const QByteArray &bytes)
{
    const std::optional<QJsonObject> top = jsonObject(bytes);
    if (!top)
        return {};
    TranslationTable table;
    for (auto language = top->begin(); language != top->end(); ++language) {
        // One wrong value discards the languages already read too, so a caller never gets half a
        // table.
        if (!language.value().isObject())
            return {};
        const QJsonObject texts = language.value().toObject();
        // This reference stays valid through the inner loop because nothing is added to `table`
        // itself until the next language.
        QHash<QString, QString> &entries = table[language.key()];
        entries.reserve(texts.size());
        for (auto text = texts.begin(); text != texts.end(); ++text) {
            if (!text.value().isString())
                return {};
            entries.insert(text.key(), text.value().toString());
        }
    }
    return table;
}

QString lookUp(const TranslationTable &table, const QString &language, const QString &text)
{
    const auto entries = table.constFind(language);
    if (entries == table.constEnd())
        return text;
    const auto entry = entries->constFind(text);
    return entry == entries->constEnd() ? text : *entry;
}

} // namespace velkora
