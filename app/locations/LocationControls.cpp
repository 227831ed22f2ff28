// VelkoraController: the data directory and the configuration path.
#include "VelkoraController.h"
#include "locations/Locations.h"
#include "platform/ProgramFolders.h"
#include "supervision/PollMemory.h"

#include <QDir>
#include <QFile>

QString VelkoraController::dataDirectory() const
{
    // Resolving asks the system for the current folder and the standard folders. Its inputs are
    // the environment, and the current folder only for a relative override, so the answer is
    // kept until one of them changes.
    PollMemory::DataDirectory &cache = memory->dataDirectory;
    const std::optional<QString> override = Locations::dataDirectoryOverride();
    const QString currentFolder =
        override && QDir::isRelativePath(*override) ? QDir::currentPath() : QString();
    const QString standardFolders =
        override ? QString()
                 : qEnvironmentVariable("XDG_DATA_HOME") + QChar(0) + qEnvironmentVariable("HOME");
    if (cache.known && cache.override == override && cache.currentFolder == currentFolder &&
        cache.standardFolders == standardFolders)
        return cache.value;

    cache.value = Locations::resolveDataDirectory(
        root, override, Locations::applicationSupportFolder(),
        currentFolder.isEmpty() ? QDir::currentPath() : currentFolder);
    cache.connectionFile =
        QFile::encodeName(QDir(cache.value).filePath(QStringLiteral("connection.json")));
    cache.override = override;
    cache.currentFolder = currentFolder;
    cache.standardFolders = standardFolders;
    cache.known = true;
    return cache.value;
}

QString VelkoraController::configURL() const
{
    return QDir(dataDirectory()).filePath(QStringLiteral("server-config.json"));
}
