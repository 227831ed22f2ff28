// VelkoraController: starting the server again when it stopped by itself, if the user wants it.
#include "VelkoraController.h"

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QTimer>

using namespace velkora;

namespace {

const QString restartKey = QStringLiteral("VelkoraRestartServer");

} // namespace

bool VelkoraController::restartWanted() const
{
    return QSettings().value(restartKey, false).toBool();
}

void VelkoraController::changeRestartOnStop(bool enabled)
{
    QSettings().setValue(restartKey, enabled);
    // A new choice starts from nothing: no wait left over, no stops counted before it.
    cancelRestart();
    restartHistory.forget();
    if (restartOnStop)
        restartOnStop->setChecked(restartWanted());
}

void VelkoraController::scheduleRestart(std::chrono::milliseconds wait)
{
    cancelRestart();
    restartTimer = new QTimer(this);
    restartTimer->setSingleShot(true);
    connect(restartTimer, &QTimer::timeout, this, &VelkoraController::restartAfterStop);
    restartTimer->start(wait);
    // The count down: the status line again whenever the whole seconds left change.
    auto *tick = new QTimer(restartTimer);
    tick->setInterval(100);
    connect(tick, &QTimer::timeout, this, [this, shown = restartSecondsLeft()]() mutable {
        const int left = restartSecondsLeft();
        if (left == shown)
            return;
        shown = left;
        showState();
    });
    tick->start();
    // While it waits, Stop ends the waiting.
    showState();
}

void VelkoraController::cancelRestart()
{
    if (!restartTimer)
        return;
    restartTimer->stop();
    restartTimer->deleteLater();
    restartTimer = nullptr;
    update(running);
}

void VelkoraController::restartAfterStop()
{
    if (restartTimer) {
        restartTimer->deleteLater();
        restartTimer = nullptr;
    }
    if (nextLifecycleAction(lifecycleSnapshot(LifecycleMoment::RestartDue)) !=
        LifecycleAction::StartAgain) {
        if (!busy)
            update(running);
        return;
    }
    // A port that another program took meanwhile ends the trying as a failed start would, and
    // the line names the port, its holder and the way out.
    if (!portsAreFree()) {
        restartHistory.forget();
        notifyStop(L(QStringLiteral("De server is onverwacht gestopt.")));
        return;
    }
    runLauncher(LauncherRun::start(), [this](bool success) {
        if (success) {
            restartAwaitingRunning = true;
            return;
        }
        // A start that fails ends the trying: its message is in the line, and now the user is
        // told.
        restartHistory.forget();
        notifyStop(L(QStringLiteral("De server is onverwacht gestopt.")));
    });
}

void VelkoraController::serverCameUp()
{
    if (std::exchange(restartAwaitingRunning, false))
        setErrorLine(
            Message(QStringLiteral("De server is onverwacht gestopt en opnieuw gestart.")));
}
