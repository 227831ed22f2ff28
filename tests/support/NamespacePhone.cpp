/*
 * Runs a small Node script inside a named network namespace to hold one TCP connection open,
 * steered through the child's stdin and stdout: a line on stdout reports the connection, and the
 * end of stdin closes it.
 */
#include "NamespacePhone.h"
#include "TestSupport.h"

namespace testing_support {

namespace {

// Nothing else reads stdin, so resume() is what lets its end be noticed.
const char phoneScript[] = R"js(
const net = require('net');
const [host, port, localAddress] = process.argv.slice(1);
const socket = net.connect({host, port: Number(port), localAddress}, () => console.log('connected'));
socket.on('error', (error) => { console.error(error.message); process.exit(1); });
process.stdin.on('end', () => { socket.destroy(); process.exit(0); });
process.stdin.resume();
)js";

} // namespace

NamespacePhone::NamespacePhone(const QString &space, const QString &host, quint16 port,
                               const QString &from)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("ip", {"netns", "exec", space, VELKORA_NODE, "-e", phoneScript, host,
                         QString::number(port), from});
}

NamespacePhone::~NamespacePhone()
{
    close();
}

// A script that exits early ends the wait too, and the empty read then gives false. The line is
// consumed, so only the first call can return true.
bool NamespacePhone::connected()
{
    return waitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                   15000) &&
           process.readLine().trimmed() == "connected";
}

void NamespacePhone::close()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    if (!process.waitForFinished(scaled(10000)))
        process.kill();
    process.waitForFinished(scaled(5000));
}

} // namespace testing_support
