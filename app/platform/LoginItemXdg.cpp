// Start at login outside macOS: $XDG_CONFIG_HOME/autostart/<id>.desktop.
#include "LoginItem.h"
#include "core/FileAccess.h"
#include "core/platform/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace velkora;

namespace {

// An autostart entry is a few hundred bytes; anything far larger is not ours.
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
    // A FIFO put in the entry's place must not hang the menu: only a regular file is read.
    const std::optional<QByteArray> entry = readRegularFile(entryPath(), maximumEntrySize);
    return entry && autostartEntryEnabled(*entry);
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
    const QString program = QCoreApplication::applicationFilePath();
    if (!autostartPathSupported(program))
        return {Failure::UnstartablePath, program};
    if (!QDir().mkpath(folder()))
        return {Failure::NotWritable, folder()};
    if (!writeWholeFile(path, autostartEntry(program), nullptr))
        return {Failure::NotWritable, folder()};
    return {};
}

} // namespace LoginItem
