// The main of the core tests: a QCoreApplication with the program's names and settings of its
// own; no widgets and no display.
#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velkora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION));

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
