// Where the resource root and the data directory are, decided from plain values.
#pragma once

#include <QString>

#include <optional>

namespace velkora {

namespace Locations {

// The installed layout keeps the runtime in resources/"Velkora", marked by its "bundle.json";
// otherwise the runtime lies beside the program (the development layout).
QString resolveRoot(const QString &resourcesFolder, const QString &bundleParentFolder);

// `override` is the value of VELKORA_DATA_DIR when the variable is set, even to an empty text.
// A relative override is taken from `currentFolder`. The result is always absolute.
QString resolveDataDirectory(const QString &root, const std::optional<QString> &override,
                             const QString &applicationSupportFolder, const QString &currentFolder);

} // namespace Locations

} // namespace velkora
