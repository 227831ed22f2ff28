// Start at login outside macOS: $XDG_CONFIG_HOME/autostart/<id>.desktop.
#include "LoginItem.h"
#include "platform/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Opened without waiting, and read only when it is a regular file: a FIFO put in its place
    // must not hang the menu.
    const int fd = ::open(QFile::encodeName(entryPath()).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status
    {
    };
    QFile file;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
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
