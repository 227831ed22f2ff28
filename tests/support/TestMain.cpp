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
    // Offscreen screens of the sizes VELKORA_TEST_SCREEN names ("1366x768"; several side by side,
    // "1366x768,1920x1080"), else one of 1920 × 1080. The first is "Screen", the next "Screen 2".
    const QByteArray named = qgetenv("VELKORA_TEST_SCREEN");
    // The QPA variable and the settings paths below must be in place before QApplication is
    // constructed, since it loads the platform plugin then.
    QByteArray list;
    int left = 0;
    int number = 0;
    for (const QByteArray &size : (named.isEmpty() ? QByteArray("1920x1080") : named).split(',')) {
        const QList<QByteArray> sides = size.split('x');
        // A malformed or non-positive size ends the program with 1 before any test runs.
        if (sides.size() != 2 || sides[0].toInt() <= 0 || sides[1].toInt() <= 0)
            return 1;
        const int width = sides[0].toInt();
        const QByteArray name = ++number == 1 ? "Screen" : "Screen " + QByteArray::number(number);
        list += QByteArray(list.isEmpty() ? "" : ", ") + R"({"name": ")" + name + R"(", "x": )" +
                QByteArray::number(left) + R"(, "y": 0, "width": )" + sides[0] + R"(, "height": )" +
                sides[1] + R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})";
        // Screens stand side by side without a gap: for "1366x768,1920x1080" the second gets x =
        // 1366.
        left += width;
    }
    QTemporaryDir screens;
    QFile configuration(screens.filePath(QStringLiteral("screen.json")));
    const QByteArray screen = R"({"screens": [)" + list + "]}";
    // The file stays open, so without the flush the plugin could read it while the text is still
    // in QFile's buffer.
    if (!configuration.open(QIODevice::WriteOnly) || configuration.write(screen) != screen.size() ||
        !configuration.flush())
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + configuration.fileName().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    // Declared before the application, so the folder is removed only after the application is
    // destroyed.
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    // QSettings built from an organisation and application name uses NativeFormat whatever the
    // default format is, so that path is redirected too.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

    QApplication application(argc, argv);
    ApplicationSetup::setUpApplication();
    testing_support::useDutchWithoutTable();

    // Removes GoogleTest's own flags from argv; QApplication has already taken Qt's.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
