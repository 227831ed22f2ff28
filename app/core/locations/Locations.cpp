/*
 * Tells the installed layout from the development one by a marker file, once to pick the root and
 * again to pick the data directory. Paths are only computed; no folder is created.
 */
#include "Locations.h"

#include <QDir>
#include <QFileInfo>

namespace velkora {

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
    return QDir::cleanPath(bundleParentFolder);
}

QString resolveDataDirectory(const QString &root, const std::optional<QString> &override,
                             const QString &applicationSupportFolder, const QString &currentFolder)
{
    // Only an absent override falls through to the marker test; an empty one resolves to
    // currentFolder itself.
    if (override)
        return QDir::cleanPath(QDir(currentFolder).absoluteFilePath(*override));
    // A root without the marker keeps its data inside itself; a marked one keeps it outside, under
    // the application support folder.
    if (!hasMarker(root))
        return QDir::cleanPath(QDir(root).filePath(QStringLiteral("runtime")));
    return QDir::cleanPath(QDir(applicationSupportFolder).filePath(QStringLiteral("Velkora")));
}

} // namespace Locations

} // namespace velkora
