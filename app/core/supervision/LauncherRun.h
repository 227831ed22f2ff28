// What a launcher run does: its kind is decided where the run is asked for and travels with it;
// the launcher's command line is made from it in one place.
#pragma once

#include <QString>
#include <QStringList>

namespace velkora {

enum class LauncherRunKind { Start, Stop, Import };

struct LauncherRun
{
    LauncherRunKind kind = LauncherRunKind::Start;
    QString importFolder; // for an import: the previous data folder, as the system writes it

    static LauncherRun start() { return {LauncherRunKind::Start, {}}; }
    static LauncherRun stop() { return {LauncherRunKind::Stop, {}}; }
    static LauncherRun importFrom(const QString &folder)
    {
        return {LauncherRunKind::Import, folder};
    }

    bool operator==(const LauncherRun &) const = default;
};

// What follows "launcher.mjs" on the launcher's command line: "--start-only", "--stop", or
// "--import-data" and the folder.
QStringList launcherArguments(const LauncherRun &run);

// Whether a run of this kind stops the server: a stop, and an import, which stops it first.
bool launcherRunStopsServer(LauncherRunKind kind);

} // namespace velkora
