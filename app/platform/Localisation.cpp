/*
 * Turns source texts into the user's language through one process-wide state that fills itself on
 * first use. A lookup first settles the language, from the stored setting and the preferred
 * languages, then reads the table from disk; both stay until new sources are set. Setting a
 * language by hand replaces the language alone, so a loaded table serves on. Qt's own texts go
 * through a separate translator that this state does not touch.
 */
#include "Localisation.h"

#include "ProgramFolders.h"
#include "core/FileAccess.h"
#include "core/Logging.h"
#include "core/localisation/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <memory>

using namespace velkora;

namespace Localisation {

namespace {

// A table larger than this is not ours; it counts as unreadable.
constexpr qint64 maximumTableSize = 8 * 1024 * 1024;

// Touched by the main thread only: every text is set there.
struct State
{
    Sources sources;
    bool languageChosen = false;
    QString language;
    bool tableLoaded = false;
    TranslationTable table;
};

State &state()
{
    static State instance;
    return instance;
}

std::optional<QString> storedLanguage()
{
    const QVariant value = QSettings().value(QStringLiteral("VelkoraLanguage"));
    // A missing setting is an invalid QVariant and fails this test just as a value of another type
    // does, so both leave the choice to the preferred languages.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

const QString &chosenLanguage(State &s)
{
    if (!s.languageChosen) {
        const QStringList preferred = s.sources.preferredLanguages
                                          ? s.sources.preferredLanguages()
                                          : QLocale::system().uiLanguages();
        s.language = chooseLanguage(storedLanguage(), preferred);
        s.languageChosen = true;
    }
    return s.language;
}

const TranslationTable &loadedTable(State &s)
{
    if (!s.tableLoaded) {
        const QString path = s.sources.tablePath ? s.sources.tablePath() : defaultTablePath();
        const std::optional<QByteArray> bytes = readRegularFile(path, maximumTableSize);
        if (bytes)
            s.table = decodeTranslationTable(*bytes);
        if (s.table.isEmpty())
            qCWarning(lcLocalisation, "no usable translation table at %s: every text is Dutch",
                      qPrintable(path));
        // Set after a failed read too, so that a bad file is read and warned about once and not
        // again for each text.
        s.tableLoaded = true;
    }
    return s.table;
}

} // namespace

void setSources(Sources sources)
{
    State &s = state();
    s.sources = std::move(sources);
    s.languageChosen = false;
    s.tableLoaded = false;
    // Needed beside the flag: loadedTable() assigns the table only when the file could be read, so
    // the old texts would otherwise outlive a failed read.
    s.table.clear();
}

QString nativeLanguage()
{
    State &s = state();
    return chosenLanguage(s);
}

void setNativeLanguage(const QString &code)
{
    State &s = state();
    s.language = code;
    // Keeps chosenLanguage() from deciding by itself later. The code goes no further than this
    // state: nothing is written to the settings.
    s.languageChosen = true;
}

QString translate(const QString &text)
{
    State &s = state();
    const QString &language = chosenLanguage(s);
    return lookUp(loadedTable(s), language, text);
}

QString sourceOf(const QString &shown)
{
    State &s = state();
    // A language without texts gives an empty hash, so the loop does not run and `shown` comes
    // back.
    const QHash<QString, QString> texts = loadedTable(s).value(chosenLanguage(s));
    // A search through the values, as the hash is keyed by source text. When two sources share a
    // translation, whichever the hash lists first wins.
    for (auto text = texts.constBegin(); text != texts.constEnd(); ++text) {
        if (text.value() == shown)
            return text.key();
    }
    return shown;
}

bool installQtTranslations(const QString &language, const QString &folder)
{
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        // The old translator goes before the new one is tried, so a failed load leaves no texts of
        // the previous language.
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + language, folder))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // The application keeps a bare pointer only; this static owns the translator for as long as it
    // is installed.
    installed = std::move(translator);
    return true;
}

bool installQtTranslations(const QString &language)
{
    return installQtTranslations(language, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString defaultTablePath()
{
    const QString resource =
        QDir(Locations::bundleResourcesFolder()).filePath(QStringLiteral("NativeStrings.json"));
    if (QFileInfo::exists(resource))
        return resource;
    // Returned without a check that it exists; loadedTable() warns when nothing usable is there.
    return QDir(Locations::bundleParentFolder())
        .filePath(QStringLiteral("native/NativeStrings.json"));
}

} // namespace Localisation
