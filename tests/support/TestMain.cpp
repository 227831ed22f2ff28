// The main of every test program: an offscreen application with settings of its own.
#include "TestSupport.h"

#include "ApplicationSetup.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // One offscreen screen of 1920 × 1080 unless the test names a screen of its own
    // (QT_QPA_PLATFORM=offscreen:configfile=...).
    QTemporaryDir screens;
    if (!qgetenv("QT_QPA_PLATFORM").startsWith("offscreen:configfile=")) {
        QFile configuration(screens.filePath(QStringLiteral("screen.json")));
        if (!configuration.open(QIODevice::WriteOnly) ||
            configuration.write(R"({"screens": [{"name": "Screen", "x": 0, "y": 0,
                "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96,
                "dpr": 1}]})") < 0 ||
            !configuration.flush())
            return 1;
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + configuration.fileName().toUtf8());
    }
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

    QApplication application(argc, argv);
    ApplicationSetup::setUpApplication();
    testing_support::useDutchWithoutTable();

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
