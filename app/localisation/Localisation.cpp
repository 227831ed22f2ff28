/*
 * Translates source texts through one process-wide state guarded by a mutex. The language and the
 * table are each worked out on first use and then kept: translate() takes the lock, settles the
 * language, loads the table and looks the text up with both. setSources() drops both results so
 * that the next use starts again, while setNativeLanguage() replaces the language alone.
 */
#include "Localisation.h"

#include "FileAccess.h"
#include "Translations.h"
#include "locations/Locations.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

namespace Localisation {

namespace {

// A table larger than this is not ours; it counts as unreadable.
constexpr qint64 maximumTableSize = 8 * 1024 * 1024;

struct State
{
    QMutex mutex;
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
    // A missing key gives an invalid QVariant, which fails this test too, so it counts as no
    // stored choice.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Callers hold the mutex.
const QString &languageLocked(State &s)
{
    if (!s.languageChosen) {
        // The source functions run with the mutex held, and QMutex is not recursive, so they must
        // not call nativeLanguage(), translate() or the setters.
        const QStringList preferred = s.sources.preferredLanguages
                                          ? s.sources.preferredLanguages()
                                          : QLocale::system().uiLanguages();
        s.language = chooseLanguage(storedLanguage(), preferred);
        s.languageChosen = true;
    }
    return s.language;
}

const TranslationTable &tableLocked(State &s)
{
    if (!s.tableLoaded) {
        const std::optional<QByteArray> bytes = readRegularFile(
            s.sources.tablePath ? s.sources.tablePath() : defaultTablePath(), maximumTableSize);
        if (bytes)
            s.table = decodeTranslationTable(*bytes);
        // Set after a failed read too, so an unreadable file is tried once and not at each
        // translate().
        s.tableLoaded = true;
    }
    return s.table;
}

} // namespace

void setSources(Sources sources)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.sources = std::move(sources);
    s.languageChosen = false;
    s.tableLoaded = false;
    s.table.clear();
}

QString nativeLanguage()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return languageLocked(s);
}

void setNativeLanguage(const QString &code)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.language = code;
    s.languageChosen = true;
}

QString translate(const QString &text)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // This reference points into the shared state; the lock, held until the lookup returns, keeps
    // it valid.
    const QString &language = languageLocked(s);
    return lookUp(tableLocked(s), language, text);
}

QString defaultTablePath()
{
    const QString resource =
        QDir(Locations::bundleResourcesFolder()).filePath(QStringLiteral("NativeStrings.json"));
    if (QFileInfo::exists(resource))
        return resource;
    return QDir(Locations::bundleParentFolder())
        .filePath(QStringLiteral("native/NativeStrings.json"));
}

} // namespace Localisation
