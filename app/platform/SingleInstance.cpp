#include "SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SingleInstance {

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
constexpr int connectTimeoutMs = 1000;
// A loser may start while the winner is still setting up its socket.
constexpr int reachTimeoutMs = 10000;

bool isPrivateFolder(const struct stat &info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

std::optional<QString> privateRuntimeFolder()
{
    // Qt answers $XDG_RUNTIME_DIR when it is a folder of this user with mode 0700; otherwise it
    // makes such a folder of its own in the temporary folder, or answers nothing when that name
    // is taken by someone else. The folder is checked here again, link and all.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return std::nullopt;
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !isPrivateFolder(info))
        return std::nullopt;
    return folder;
}

Place place(const QString &folder)
{
    // Per program location, so a development build does not answer for an installed one.
    const QByteArray where = QCoreApplication::applicationFilePath().toUtf8();
    const QString name =
        QStringLiteral("velkora-%1")
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(12)));
    const QDir dir(folder);
    return {dir.filePath(name + QStringLiteral(".lock")),
            dir.filePath(name + QStringLiteral(".socket"))};
}

Claim claim(const QString &lock)
{
    // flock() belongs to the open file, which the system closes when the process ends: a
    // crashed or killed holder leaves no lock behind. Close-on-exec keeps it from the launcher
    // and the server, which could otherwise hold it after Velkora ended.
    const int fd = ::open(QFile::encodeName(lock).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return Claim::Unusable;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return Claim::Unusable;
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Claim::Held : Claim::Unusable;
    }
    // Held for the life of the process: the descriptor is never closed.
    return Claim::Won;
}

bool askRunningInstanceToShow(const QString &socket)
{
    const QDeadlineTimer deadline(reachTimeoutMs);
    for (;;) {
        QLocalSocket connection;
        connection.connectToServer(socket);
        if (connection.waitForConnected(connectTimeoutMs)) {
            connection.write(showRequest);
            connection.waitForBytesWritten(connectTimeoutMs);
            connection.disconnectFromServer();
            return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}

bool listen(const QString &socket, QObject *context, std::function<void()> reopen)
{
    // Whoever holds the lock owns the socket's name: one left there is from an instance that
    // ended without removing it.
    QLocalServer::removeServer(socket);
    auto *server = new QLocalServer(context);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socket))
        return false;
    QObject::connect(server, &QLocalServer::newConnection, context, [server, reopen] {
        while (QLocalSocket *connection = server->nextPendingConnection()) {
            QObject::connect(connection, &QLocalSocket::disconnected, connection,
                             &QObject::deleteLater);
            QObject::connect(connection, &QLocalSocket::readyRead, connection,
                             [connection, reopen] {
                                 if (connection->read(64).contains("show"))
                                     reopen();
                             });
        }
    });
    return true;
}

} // namespace SingleInstance
