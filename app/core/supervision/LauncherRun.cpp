/*
 * Maps each kind of launcher run to its command-line arguments and to whether it stops the server.
 */
#include "LauncherRun.h"

namespace velkora {

QStringList launcherArguments(const LauncherRun &run)
{
    switch (run.kind) {
    case LauncherRunKind::Start:
        return {QStringLiteral("--start-only")};
    case LauncherRunKind::Stop:
        return {QStringLiteral("--stop")};
    case LauncherRunKind::Import:
        return {QStringLiteral("--import-data"), run.importFolder};
    }
    // A new kind needs its own case above, since reaching this point is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

bool launcherRunStopsServer(LauncherRunKind kind)
{
    return kind == LauncherRunKind::Stop || kind == LauncherRunKind::Import;
}

} // namespace velkora
