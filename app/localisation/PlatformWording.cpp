/*
 * Picks one of two source texts at compile time: the first on macOS, the second elsewhere.
 */
#include "PlatformWording.h"

QString platformSource(const QString &macOS, const QString &elsewhere)
{
#ifdef Q_OS_MACOS
    return macOS;
#else
    return elsewhere;
#endif
}
