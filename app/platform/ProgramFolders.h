// What the system says about this program's folders, the inputs of locations/Locations.h.
#pragma once

#include <QString>

#include <optional>

namespace velkora::Locations {

// Where the program's resources are, and the folder that holds the program (or its bundle).
QString bundleResourcesFolder();
QString bundleParentFolder();
// The user's first standard data folder, else the home folder.
QString applicationSupportFolder();
// VELKORA_DATA_DIR when it is set, even to an empty text.
std::optional<QString> dataDirectoryOverride();

} // namespace velkora::Locations
