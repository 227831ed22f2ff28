// VelkoraController: starting the server as Velkora starts, for a computer that stays at a venue.
#include "VelkoraController.h"

#include <QAction>
#include <QSettings>

namespace {

const QString startKey = QStringLiteral("VelkoraStartServer");

} // namespace

bool VelkoraController::startAtLaunchWanted() const
{
    return QSettings().value(startKey, false).toBool();
}

void VelkoraController::changeStartAtLaunch(bool enabled)
{
    QSettings().setValue(startKey, enabled);
    if (startServerAtLaunch)
        startServerAtLaunch->setChecked(startAtLaunchWanted());
}

void VelkoraController::startAtLaunchIfWanted()
{
    // Only a server known to be stopped, and not when a quit waits: a start then would be undone.
    if (!startAtLaunchWanted() || running || busy || unresponsive || terminationPending)
        return;
    startServer();
}
