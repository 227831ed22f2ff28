/*
 * Prepares the process on both sides of the QApplication's construction, with a file-local flag
 * telling the second step whether the first changed the environment.
 */
#include "ApplicationSetup.h"

#include "ui/ApplicationIcon.h"
#include "ui/FocusRingStyle.h"
#include "ui/Look.h"

#include <QApplication>

#include <utility>

namespace ApplicationSetup {

namespace {
// Stays false when QT_NO_GLIB was set beforehand, so setUpApplication() removes only a value that
// chooseEventLoop() put there.
bool eventLoopChosen = false;
} // namespace

void chooseEventLoop()
{
    if (qEnvironmentVariableIsSet("QT_NO_GLIB"))
        return;
    qputenv("QT_NO_GLIB", "1");
    eventLoopChosen = true;
}

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION));
}

void setUpApplication()
{
    nameApplication();
    // The application's event loop exists by now.
    if (std::exchange(eventLoopChosen, false))
        qunsetenv("QT_NO_GLIB");
    QGuiApplication::setDesktopFileName(QStringLiteral(VELKORA_APPLICATION_ID));
    QApplication::setWindowIcon(ApplicationIcon::icon());
    QApplication::setQuitOnLastWindowClosed(false);
    // QApplication takes ownership of the style, so nothing here deletes it.
    QApplication::setStyle(new FocusRingStyle);
    Look::applyDarkLookToPopups();
}

} // namespace ApplicationSetup
