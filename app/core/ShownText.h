// Names from outside (a Wi-Fi network's, an interface's) as they are shown: every character that
// would be invisible or would move the text around it made visible or replaced.
#pragma once

#include <QString>

namespace velkora {

// `text` with control characters made visible (the control pictures ␀ … ␟ and ␡), and C1
// controls, line and paragraph separators, direction marks, overrides and isolates and other
// format characters (but the joiners that emoji and scripts need) and lone surrogates replaced by
// U+FFFD.
QString visibleText(const QString &text);

} // namespace velkora
