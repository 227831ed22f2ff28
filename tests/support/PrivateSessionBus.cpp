/*
 * Starts a dbus-daemon before the first test and points the whole program at it through an
 * environment variable. usePrivateSessionBus() registers the environment with GoogleTest, which
 * then calls SetUp() and TearDown() around the tests. A failed assertion in SetUp() returns at
 * once, so the variable changes only after the daemon has reported an address.
 */
#include "PrivateSessionBus.h"

#include "TestSupport.h"

#include <QFile>

#include <csignal>
#include <sys/prctl.h>

namespace testing_support {

void PrivateSessionBus::SetUp()
{
    ASSERT_TRUE(folder_.isValid());
    QFile configuration(folder_.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    // No service activation: nothing is started on this bus behind the test's back.
    const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                            "Configuration 1.0//EN\" "
                            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                            "<busconfig><type>session</type><listen>unix:dir=" +
                            folder_.path().toUtf8() +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                            "</busconfig>";
    ASSERT_EQ(configuration.write(text), text.size());
    // write() may only fill QFile's buffer, so a full disk can first show up here.
    ASSERT_TRUE(configuration.flush());
    configuration.close();
    // The daemon ends with this program, also when the program dies without tearing down.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), "--config-file=" + configuration.fileName(),
                   QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon_.waitForStarted(scaled(10000))) << "dbus-daemon is missing";
    ASSERT_TRUE(waitFor([&] { return daemon_.canReadLine(); }, 10000))
        << "dbus-daemon gave no address";
    const QByteArray address = daemon_.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    // Set last, once the bus is known to answer; a session bus connection opened earlier would
    // keep the old address, while processes started afterwards inherit the new one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

void PrivateSessionBus::TearDown()
{
    daemon_.terminate();
    if (!daemon_.waitForFinished(scaled(5000)))
        daemon_.kill();
    daemon_.waitForFinished(scaled(5000));
}

testing::Environment *usePrivateSessionBus()
{
    // GoogleTest takes ownership of the environment and deletes it, so the caller must not delete
    // the returned pointer.
    return testing::AddGlobalTestEnvironment(new PrivateSessionBus);
}

} // namespace testing_support
