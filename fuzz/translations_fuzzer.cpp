// The translation table: its decoding, a look-up in it, and the language rule.
// Input: table NUL language NUL source text NUL stored choice NUL preferred languages, one a line.
#include "FuzzInput.h"

#include "core/JsonValues.h"
#include "core/localisation/Translations.h"

#include <algorithm>

using namespace velkora;

namespace {

// All or nothing: the table holds every text of a well-formed file, and nothing of any other.
void checkDecoded(const QByteArray &bytes, const TranslationTable &table)
{
    const std::optional<QJsonObject> top = jsonObject(bytes);
    bool wellFormed = top.has_value();
    if (top) {
        for (const QJsonValue &texts : *top) {
            if (!texts.isObject()) {
                wellFormed = false;
                break;
            }
            for (const QJsonValue &text : texts.toObject())
                wellFormed = wellFormed && text.isString();
        }
    }
    if (!wellFormed) {
        FUZZ_CHECK(table.isEmpty());
        return;
    }
    // QJsonObject keeps "\uFEFF@" and "@" apart but hands both out as "@" (found-*-byte-order-
    // mark*), so the table may hold fewer entries than the object lists, never more.
    FUZZ_CHECK(table.size() <= top->size());
    const QStringList languages = top->keys();
    for (auto language = top->begin(); language != top->end(); ++language) {
        FUZZ_CHECK(table.contains(language.key()));
        if (languages.count(language.key()) != 1)
            continue; // two entries that Qt names alike: either may have won
        const QJsonObject texts = language.value().toObject();
        FUZZ_CHECK(table.value(language.key()).size() <= texts.size());
        const QStringList sources = texts.keys();
        for (auto text = texts.begin(); text != texts.end(); ++text) {
            if (sources.count(text.key()) == 1)
                FUZZ_CHECK(lookUp(table, language.key(), text.key()) == text.value().toString());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto input = fuzz::parts(data, size, 5);
    const auto text = [&](std::size_t i) {
        return QString::fromUtf8(input[i].data(), qsizetype(input[i].size()));
    };
    const QByteArray bytes(input[0].data(), qsizetype(input[0].size()));
    const TranslationTable table = decodeTranslationTable(bytes);
    checkDecoded(bytes, table);

    // A text that the table lacks is shown as it is.
    const QString language = text(1);
    const QString source = text(2);
    const QString shown = lookUp(table, language, source);
    if (!table.value(language).contains(source))
        FUZZ_CHECK(shown == source);
    else
        FUZZ_CHECK(shown == table.value(language).value(source));

    const std::optional<QString> stored =
        input[3].empty() ? std::nullopt : std::optional<QString>(text(3));
    const QStringList preferred = text(4).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The stored code when it is one of ours, else the first preferred language that starts with
    // one, else English.
    const QString chosen = chooseLanguage(stored, preferred);
    QString expected = QStringLiteral("en");
    if (stored && supportedLanguages().contains(*stored)) {
        expected = *stored;
    } else {
        const auto match =
            std::find_if(preferred.begin(), preferred.end(), [](const QString &language) {
                return supportedLanguages().contains(language.left(2));
            });
        if (match != preferred.end())
            expected = match->left(2);
    }
    FUZZ_CHECK(chosen == expected);
    return 0;
}
