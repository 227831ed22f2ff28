// The application's icon, drawn from the same SVG that is installed for the desktop.
#pragma once

#include <QIcon>

namespace ApplicationIcon {

// The icon at the usual sizes; an empty icon if the drawing cannot be read.
QIcon icon();

} // namespace ApplicationIcon
