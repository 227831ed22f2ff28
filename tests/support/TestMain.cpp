// The main of every test program: an offscreen application with settings of its own.
#include "TestSupport.h"

#include "ApplicationSetup.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velkora;

int main(int argc, char **argv)
{
    // One offscreen screen, of the size VELKORA_TEST_SCREEN names ("1366x768"), else 1920 × 1080.
    const QByteArray named = qgetenv("VELKORA_TEST_SCREEN");
    // "1366x768" gives the two sides "1366" and "768"; a value without exactly one "x" ends the
    // program with 1.
    const QList<QByteArray> sides = (named.isEmpty() ? QByteArray("1920x1080") : named).split('x');
    if (sides.size() != 2)
        return 1;
    QTemporaryDir screens;
    QFile configuration(screens.filePath(QStringLiteral("screen.json")));
    const QByteArray screen = R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": )" +
                              sides[0] + R"(, "height": )" + sides[1] +
                              R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    // The flush matters because the file stays open here while the platform plugin reads it by
    // name.
    if (!configuration.open(QIODevice::WriteOnly) || configuration.write(screen) != screen.size() ||
        !configuration.flush())
        return 1;
    // Must precede the QApplication, whose constructor loads the platform plugin and reads this
    // variable.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + configuration.fileName().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    // Format and paths apply to QSettings objects created afterwards, so they are set before any
    // application code runs. Redirecting both formats also catches code that asks for the native
    // one.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

    QApplication application(argc, argv);
    ApplicationSetup::setUpApplication();
    testing_support::useDutchWithoutTable();

    // QApplication has already taken Qt's own options out of argv; this removes those of
    // GoogleTest.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
