// VelkoraController: the data directory and the configuration path.
#include "VelkoraController.h"
#include "core/locations/Locations.h"
#include "platform/ProgramFolders.h"

#include <QDir>
#include <QFile>

using namespace velkora;

// Finds the data folder and keeps the answer until one of its inputs changes, so repeated calls
// skip the resolving. dataDirectory and configURL both go through it. The returned reference
// points into resolvedDataFolder, whose contents are replaced when the inputs differ.
const VelkoraController::ResolvedDataFolder &VelkoraController::resolveDataFolder()
{
    // The inputs are the environment, and the current folder only for a relative override.
    const std::optional<QString> override = Locations::dataDirectoryOverride();
    // An input that cannot affect the answer stays empty, so a change in it does not discard the
    // kept folder. The null character keeps the two variables apart: "/a" with "/bc" differs from
    // "/a/b" with "c".
    DataFolderInputs inputs{
        override,
        override && QDir::isRelativePath(*override) ? QDir::currentPath() : QString(),
        override ? QString()
                 : qEnvironmentVariable("XDG_DATA_HOME") + QChar(0) + qEnvironmentVariable("HOME"),
    };
    if (resolvedDataFolder && resolvedDataFolder->inputs == inputs)
        return *resolvedDataFolder;

    const QString path = Locations::resolveDataDirectory(
        root, override, Locations::applicationSupportFolder(),
        inputs.currentFolder.isEmpty() ? QDir::currentPath() : inputs.currentFolder);
    const QByteArray connectionFile =
        QFile::encodeName(QDir(path).filePath(QStringLiteral("connection.json")));
    resolvedDataFolder = ResolvedDataFolder{std::move(inputs), path, connectionFile};
    return *resolvedDataFolder;
}

QString VelkoraController::dataDirectory()
{
    return resolveDataFolder().path;
}

QString VelkoraController::configURL()
{
    return QDir(dataDirectory()).filePath(QStringLiteral("server-config.json"));
}
