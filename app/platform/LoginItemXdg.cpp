// Start at login outside macOS: $XDG_CONFIG_HOME/autostart/<id>.desktop.
#include "LoginItem.h"
#include "platform/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// An autostart entry is a few hundred bytes; anything far larger is not one to read whole.
constexpr qint64 maximumEntrySize = 64 * 1024;

QString folder()
{
    return autostartFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString entryPath()
{
    return QDir(folder()).filePath(desktopId + QStringLiteral(".desktop"));
}

} // namespace

namespace LoginItem {

bool isEnabled()
{
    const QFileInfo info(entryPath());
    if (!info.isFile())
        return false;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return autostartEntryEnabled(file.read(maximumEntrySize));
}

Outcome setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return {};
        if (QFile::remove(path))
            return {};
        return {Failure::NotRemovable, path};
    }
    if (!QDir().mkpath(folder()))
        return {Failure::NotWritable, folder()};
    QSaveFile file(path);
    const QByteArray entry = autostartEntry(QCoreApplication::applicationFilePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit())
        return {Failure::NotWritable, folder()};
    return {};
}

} // namespace LoginItem
