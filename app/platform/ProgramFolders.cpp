#include "ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace velkora::Locations {

// Outside macOS the program file itself stands for the bundle: the folder that holds the bundle
// is the program's folder and the resources are in ../share/velkora.
QString bundleResourcesFolder()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
#ifdef Q_OS_MACOS
    return QDir::cleanPath(programFolder + QStringLiteral("/../Resources"));
#else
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
    return folders.isEmpty() ? QDir::homePath() : folders.first();
}

std::optional<QString> dataDirectoryOverride()
{
    if (!qEnvironmentVariableIsSet("VELKORA_DATA_DIR"))
        return std::nullopt;
    return qEnvironmentVariable("VELKORA_DATA_DIR");
}

} // namespace velkora::Locations
