// VelkoraController: telling the user that the server stopped without being asked to.
#include "DesktopNotifications.h"
#include "VelkoraController.h"
#include "core/FileAccess.h"
#include "core/supervision/ServerLog.h"

#include <QDir>
#include <QLabel>
#include <QSystemTrayIcon>

using namespace velkora;

void VelkoraController::tellUnexpectedStop()
{
    LifecycleSnapshot snapshot = lifecycleSnapshot(LifecycleMoment::UnexpectedStop);
    snapshot.restartWanted = restartWanted();
    if (snapshot.restartWanted)
        snapshot.restartWait =
            restartHistory.unexpectedStop(RestartHistory::Clock::now(), restartTimings);
    const LifecycleAction action = nextLifecycleAction(snapshot);
    auto message = action == LifecycleAction::GiveUp
                       ? Message(QStringLiteral("De server stopte vier keer binnen tien minuten; "
                                                "Velkora start hem niet meer vanzelf."))
                       : Message(QStringLiteral("De server is onverwacht gestopt."));
    Message line = message;
    const QString lastLine = lastServerLogLine();
    if (!lastLine.isEmpty())
        line += Message(QStringLiteral("Laatste regel van het serverlog: %1"),
                        {withBreakOpportunities(lastLine)});
    setErrorLine(line);
    unexpectedStopLine = line;

    if (action == LifecycleAction::StartAgainLater)
        scheduleRestart(*snapshot.restartWait);
    else
        notifyStop(message.text(&VelkoraController::L));
}

void VelkoraController::notifyStop(const QString &message)
{
    // The production name comes from the server: it goes only where plain text is shown. The
    // default name is the product's own and would only repeat it.
    const QString name = serverConnection().productionName.value_or(QString());
    const QString title = name.isEmpty() || name == QLatin1String("Velkora")
                              ? QStringLiteral("Velkora")
                              : QStringLiteral("Velkora · ") + name;
    // A hidden icon (our own item has the tray) shows no message.
    if (statusItem && statusItem->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() &&
        QSystemTrayIcon::supportsMessages())
        statusItem->showMessage(title, message, QSystemTrayIcon::Warning);
    else
        DesktopNotifications::notify(title, message);
}

QString VelkoraController::lastServerLogLine()
{
    const std::optional<QByteArray> tail = readRegularFileTail(
        QDir(dataDirectory()).filePath(QStringLiteral("server.log")), serverLogTailSize);
    return tail ? lastLogLine(*tail) : QString();
}
