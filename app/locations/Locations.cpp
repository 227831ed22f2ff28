/*
 * Works out where the program's resources, root and data live, from the program's own folder, the
 * environment and the marker file bundle.json. The folder functions supply the inputs;
 * resolveRoot() and resolveDataDirectory() decide from the values they are given. Nothing is
 * cached or created here, so each call looks again.
 */
#include "Locations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Locations {

static bool hasMarker(const QString &folder)
{
    return QFileInfo::exists(QDir(folder).filePath(QStringLiteral("bundle.json")));
}

QString resolveRoot(const QString &resourcesFolder, const QString &bundleParentFolder)
{
    const QString candidate = QDir(resourcesFolder).filePath(QStringLiteral("Velkora"));
    if (hasMarker(candidate))
        return QDir::cleanPath(candidate);
    // The fallback is not checked for a marker, and resolveDataDirectory() relies on that
    // difference to choose the data folder.
    return QDir::cleanPath(bundleParentFolder);
}

QString resolveDataDirectory(const QString &root, const std::optional<QString> &override,
                             const QString &applicationSupportFolder, const QString &currentFolder)
{
    // An override wins over the marker. With current folder /home/a, "data/../x" gives /home/a/x,
    // while an absolute override ignores the current folder.
    if (override)
        return QDir::cleanPath(QDir(currentFolder).absoluteFilePath(*override));
    if (!hasMarker(root))
        return QDir::cleanPath(QDir(root).filePath(QStringLiteral("runtime")));
    return QDir::cleanPath(QDir(applicationSupportFolder).filePath(QStringLiteral("Velkora")));
}

// Outside macOS the program file itself stands for the bundle: the folder that holds the bundle
// is the program's folder and the resources are in ../share/velkora.
QString bundleResourcesFolder()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
#ifdef Q_OS_MACOS
    return QDir::cleanPath(programFolder + QStringLiteral("/../Resources"));
#else
    // A program in /opt/v/bin gets /opt/v/share/velkora.
    return QDir::cleanPath(programFolder + QStringLiteral("/../share/velkora"));
#endif
}

QString bundleParentFolder()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
#ifdef Q_OS_MACOS
    // Velkora.app/Contents/MacOS → the folder that holds Velkora.app.
    return QDir::cleanPath(programFolder + QStringLiteral("/../../.."));
#else
    return programFolder;
#endif
}

QString applicationSupportFolder()
{
    const QStringList folders =
        QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // Qt puts the writable per-user location first in this list.
    return folders.isEmpty() ? QDir::homePath() : folders.first();
}

std::optional<QString> dataDirectoryOverride()
{
    // A variable that is set but empty still counts as an override, and resolves to the current
    // folder.
    if (!qEnvironmentVariableIsSet("VELKORA_DATA_DIR"))
        return std::nullopt;
    return qEnvironmentVariable("VELKORA_DATA_DIR");
}

} // namespace Locations
