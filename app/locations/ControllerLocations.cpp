// VelkoraController: the data directory and the configuration path, resolved at every use.
#include "VelkoraController.h"
#include "locations/Locations.h"

#include <QDir>

QString VelkoraController::dataDirectory() const
{
    return Locations::resolveDataDirectory(root, Locations::dataDirectoryOverride(),
                                           Locations::applicationSupportFolder(),
                                           QDir::currentPath());
}

QString VelkoraController::configURL() const
{
    return QDir(dataDirectory()).filePath(QStringLiteral("server-config.json"));
}
