// VelkoraController: telling the user that the server stopped without being asked to.
#include "DesktopNotifications.h"
#include "VelkoraController.h"

#include <QLabel>
#include <QSystemTrayIcon>

void VelkoraController::tellUnexpectedStop()
{
    const QString message = L(QStringLiteral("De server is onverwacht gestopt."));
    error->setText(message);
    unexpectedStopLine = message;

    // The production name comes from the server: it goes only where plain text is shown.
    const QString name = productionName ? productionName->text() : QString();
    const QString title =
        name.isEmpty() ? QStringLiteral("Velkora") : QStringLiteral("Velkora · ") + name;
    if (statusItem && QSystemTrayIcon::isSystemTrayAvailable() &&
        QSystemTrayIcon::supportsMessages())
        statusItem->showMessage(title, message, QSystemTrayIcon::Warning);
    else
        DesktopNotifications::notify(title, message);
}
