#include "PlatformWording.h"

QString platformSource([[maybe_unused]] const QString &macOS,
                       [[maybe_unused]] const QString &elsewhere)
{
#ifdef Q_OS_MACOS
    return macOS;
#else
    return elsewhere;
#endif
}

QString thisMachineOnlySource()
{
    return platformSource(QStringLiteral("Alleen deze Mac"),
                          QStringLiteral("Alleen deze computer"));
}
