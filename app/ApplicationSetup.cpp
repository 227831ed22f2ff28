/*
 * Gives the application object its names, icon, style and quit rule; setUpApplication() runs the
 * naming step itself, so a caller needs only one of the two.
 */
#include "ApplicationSetup.h"

#include "ui/ApplicationIcon.h"
#include "ui/Look.h"

#include <QApplication>
#include <QStyleFactory>

namespace ApplicationSetup {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION));
}

void setUpApplication()
{
    nameApplication();
    QGuiApplication::setDesktopFileName(QStringLiteral(VELKORA_APPLICATION_ID));
    QApplication::setWindowIcon(ApplicationIcon::icon());
    QApplication::setQuitOnLastWindowClosed(false);
    // QApplication takes ownership of the style, so nothing here frees it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    Look::applyDarkLookToPopups();
}

} // namespace ApplicationSetup
