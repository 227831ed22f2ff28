/*
 * Picks between the Mac wording and the general one at compile time. The texts come back as
 * untranslated Dutch and serve as table keys, so rewording one here means changing its key in the
 * translation table too.
 */
#include "PlatformWording.h"

namespace velkora {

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

QString phonesCannotOpenSource()
{
    return platformSource(
        QStringLiteral("Telefoons kunnen een link naar deze Mac niet openen; kies een netwerk."),
        QStringLiteral(
            "Telefoons kunnen een link naar deze computer niet openen; kies een netwerk."));
}

} // namespace velkora
