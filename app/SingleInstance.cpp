/*
 * Keeps one instance per user and program path by means of a local socket. A starting program
 * should ask under the socket's name first and listen only when nobody answers, since listen() may
 * take the name from a socket already there. A received request ends in a call of `reopen`.
 */
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace SingleInstance {

namespace {
const QByteArray showRequest = QByteArrayLiteral("show\n");
constexpr int connectTimeoutMs = 1000;
} // namespace

QString serverName()
{
    // Per user, and per program location so a development build does not answer for an
    // installed one.
    const QByteArray where = QCoreApplication::applicationFilePath().toUtf8();
    // User 1000 gets "velkora-1000-" plus 12 hex digits, 6 bytes of the hash, however long the
    // path is.
    return QStringLiteral("velkora-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(12)));
}

bool askRunningInstanceToShow(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.write(showRequest);
    // write() only queues the bytes; this sends them without needing an event loop. A timeout here
    // still returns true below.
    socket.waitForBytesWritten(connectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

void listen(const QString &name, QObject *context, std::function<void()> reopen)
{
    auto *server = new QLocalServer(context);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        // A socket left behind by an instance that crashed.
        QLocalServer::removeServer(name);
        if (!server->listen(name))
            return;
    }
    QObject::connect(server, &QLocalServer::newConnection, context, [server, reopen] {
        // One signal can stand for several connections, so they are taken until null.
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, reopen] {
                if (socket->readAll().contains("show"))
                    reopen();
            });
        }
    });
}

} // namespace SingleInstance
