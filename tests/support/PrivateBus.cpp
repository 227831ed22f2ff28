/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon on it in the foreground
 * and takes the bus address from the daemon's first output line. The socket lies in the same
 * folder, and a failed step leaves the address empty.
 */
#include "PrivateBus.h"

#include "TestSupport.h"

#include <QFile>

namespace testing_support {

PrivateBus::PrivateBus()
{
    QFile configuration(folder.filePath("bus.conf"));
    const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                            "Configuration 1.0//EN\" "
                            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                            "<busconfig><type>session</type><listen>unix:dir=" +
                            folder.path().toUtf8() +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                            "<allow own=\"*\"/></policy></busconfig>";
    if (!configuration.open(QIODevice::WriteOnly) || configuration.write(text) != text.size())
        return;
    // Closing flushes the buffered text, so the daemon finds the whole file.
    configuration.close();
    daemon.start("dbus-daemon",
                 {"--nofork", "--config-file=" + configuration.fileName(), "--print-address=1"});
    if (daemon.waitForStarted(scaled(10000)) &&
        waitFor([&] { return daemon.canReadLine(); }, 10000))
        address = QString::fromUtf8(daemon.readLine().trimmed());
}

PrivateBus::~PrivateBus()
{
    // SIGTERM comes first and a kill only after the timeout; the last wait gives a killed daemon
    // time to end before the folder goes.
    daemon.terminate();
    if (!daemon.waitForFinished(scaled(5000)))
        daemon.kill();
    daemon.waitForFinished(scaled(5000));
}

} // namespace testing_support
