#include "ApplicationSetup.h"

#include "ui/ApplicationIcon.h"
#include "ui/FocusRingStyle.h"
#include "ui/Look.h"

#include <QApplication>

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
    QApplication::setStyle(new FocusRingStyle);
    Look::applyDarkLookToPopups();
}

} // namespace ApplicationSetup
