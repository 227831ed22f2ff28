/*
 * Moves the calling thread into a new network namespace and runs the ip program there to set up
 * interfaces. The constructor keeps a descriptor of the old namespace, and the destructor switches
 * back through it. A namespace belongs to a thread, so the methods and the destructor must run on
 * the thread that built the object. A constructor step that fails leaves its reason in failure_,
 * which entered() reads.
 */
#include "PrivateNetwork.h"

#include "TestSupport.h"

#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace velkora;

namespace testing_support {

namespace {

bool runIp(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    // Started from this thread, the child is in this thread's namespace.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ip"), arguments);
    if (!process.waitForStarted(scaled(10000)))
        return false;
    if (!input.isEmpty())
        process.write(input);
    // With "-batch -", ip reads standard input to its end; without this close it would wait until
    // the time limit.
    process.closeWriteChannel();
    // Thousands of changes in one batch take a while on a loaded machine.
    if (!process.waitForFinished(scaled(60000))) {
        process.kill();
        process.waitForFinished(scaled(10000));
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

PrivateNetwork::PrivateNetwork()
{
#ifndef Q_OS_LINUX
    failure_ = QStringLiteral("network namespaces are Linux's");
    return;
#endif
    if (::geteuid() != 0) {
        failure_ = QStringLiteral("making a network namespace needs root");
        return;
    }
#ifdef Q_OS_LINUX
    // Opened before unshare, because afterwards the same path names the new namespace.
    previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
        failure_ =
            QStringLiteral("no network namespace: ") + QString::fromLocal8Bit(strerror(errno));
        return;
    }
#endif
    if (!ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
             QStringLiteral("up")}))
        failure_ = QStringLiteral("ip cannot bring the namespace's loopback up");
}

PrivateNetwork::~PrivateNetwork()
{
#ifdef Q_OS_LINUX
    // After a failed unshare this re-enters the namespace the thread never left; -1 means that
    // nothing was opened.
    if (previous_ >= 0) {
        ::setns(previous_, CLONE_NEWNET);
        ::close(previous_);
    }
#endif
}

bool PrivateNetwork::ip(const QStringList &arguments) const
{
    return runIp(arguments);
}

bool PrivateNetwork::ipBatch(const QByteArray &commands) const
{
    return runIp({QStringLiteral("-batch"), QStringLiteral("-")}, commands);
}

bool PrivateNetwork::addInterface(const QString &name, const QString &address) const
{
    const QString peer = name + QLatin1Char('p');
    QByteArray commands = "link add " + name.toUtf8() + " type veth peer name " + peer.toUtf8() +
                          "\nlink set " + peer.toUtf8() + " up\nlink set " + name.toUtf8() +
                          " up\n";
    if (!address.isEmpty())
        commands += "address add " + address.toUtf8() + " dev " + name.toUtf8() + "\n";
    return ipBatch(commands);
}

} // namespace testing_support
