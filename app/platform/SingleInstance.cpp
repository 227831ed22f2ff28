#include "SingleInstance.h"

#include "core/Logging.h"
#include "core/ShowRequest.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velkora;

namespace SingleInstance {

namespace {

constexpr int connectTimeoutMs = 1000;
// A loser may start while the winner is still setting up its socket, or while the winner's
// socket is full of other clients.
constexpr int reachTimeoutMs = 10000;
// How long a later start waits for the answer on one connection.
constexpr int answerTimeoutMs = 3000;
// A client that has not sent its request by then is dropped; at most this many are read at once.
constexpr int clientTimeoutMs = 2000;
constexpr int maximumClients = 8;
// How often the listener is looked at: Qt closes it, without a word, when an accept fails.
constexpr int listenerCheckMs = 1000;
// The socket path in the lock file: far beyond what a local socket's name may hold.
constexpr qsizetype maximumPublishedSize = 1024;

bool isPrivateFolder(const struct stat &info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The path with every folder that exists resolved, links and all; the rest as written. The data
// folder itself may not be there yet (the server makes it).
QString canonicalPath(const QString &path)
{
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QStringList rest;
    while (!QFileInfo::exists(existing) && !QDir(existing).isRoot()) {
        const QFileInfo info(existing);
        rest.prepend(info.fileName());
        existing = info.path();
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        return QDir::cleanPath(QDir(path).absolutePath());
    return QDir::cleanPath(rest.isEmpty() ? resolved
                                          : resolved + QLatin1Char('/') + rest.join('/'));
}

// The socket path that the holder of the lock wrote, once it has written it whole.
std::optional<QString> publishedSocket(int descriptor)
{
    char bytes[maximumPublishedSize];
    ssize_t size;
    do
        size = ::pread(descriptor, bytes, sizeof bytes, 0);
    while (size < 0 && errno == EINTR);
    if (size <= 1 || size == ssize_t(sizeof bytes) || bytes[size - 1] != '\n')
        return std::nullopt;
    const QByteArray path(bytes, size - 1);
    if (path.contains('\n') || path.contains('\0') || !path.startsWith('/'))
        return std::nullopt;
    return QFile::decodeName(path);
}

// Asks once; true when the running instance answered that it showed its window.
bool askOnce(const QString &socket, const QDeadlineTimer &deadline)
{
    QLocalSocket connection;
    connection.connectToServer(socket);
    if (!connection.waitForConnected(connectTimeoutMs))
        return false;
    const QByteArray request = ShowRequest::request.toByteArray();
    if (connection.write(request) != request.size())
        return false;
    QByteArray answered;
    const QDeadlineTimer answerDeadline(
        std::min<qint64>(answerTimeoutMs, deadline.remainingTime()));
    while (answered.size() < ShowRequest::answer.size()) {
        // False once the instance closed the connection or let the time pass.
        if (connection.bytesAvailable() == 0 &&
            !connection.waitForReadyRead(int(answerDeadline.remainingTime())))
            break;
        answered += connection.read(ShowRequest::answer.size() - answered.size());
    }
    connection.abort();
    return ShowRequest::isAnswered(answered);
}

// The instance socket. Only this user can reach it, but any program of this user can: each client
// is read for a few bytes and a short while, and only a few at once.
class ShowListener : public QObject
{
  public:
    ShowListener(const QString &socket, std::function<void()> reopen, QObject *parent)
        : QObject(parent), socket_(socket), reopen_(std::move(reopen)),
          server_(new QLocalServer(this)), check_(new QTimer(this))
    {
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &ShowListener::accept);
        check_->setInterval(listenerCheckMs);
        connect(check_, &QTimer::timeout, this, &ShowListener::keepListening);
    }

    bool start(bool lookItself)
    {
        if (lookItself)
            check_->start();
        return listenAgain();
    }

    void keepListening()
    {
        if (server_->isListening())
            return;
        const QString why = server_->errorString();
        if (listenAgain())
            qCWarning(lcApp, "the instance socket was closed (%s); it listens again",
                      qPrintable(why));
    }

  private:
    bool listenAgain()
    {
        // Whoever holds the lock owns the socket's name: one left there is from an instance that
        // ended without removing it, or from a listener that Qt closed.
        QLocalServer::removeServer(socket_);
        return server_->listen(socket_);
    }

    void accept()
    {
        while (QLocalSocket *client = server_->nextPendingConnection()) {
            if (clients_ >= maximumClients) {
                drop(client);
                continue;
            }
            ++clients_;
            connect(client, &QObject::destroyed, this, [this] { --clients_; });
            client->setReadBufferSize(ShowRequest::readLimit);
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QTimer::singleShot(clientTimeoutMs, client, [client] { drop(client); });
            auto received = std::make_shared<QByteArray>();
            connect(client, &QLocalSocket::readyRead, client,
                    [this, client, received] { read(client, *received); });
            if (client->bytesAvailable() > 0)
                read(client, *received);
        }
    }

    void read(QLocalSocket *client, QByteArray &received)
    {
        qsizetype wanted;
        while ((wanted = ShowRequest::wanted(received)) > 0 && client->bytesAvailable() > 0)
            received += client->read(wanted);
        const ShowRequest::Decision decision = ShowRequest::decide(received);
        if (decision == ShowRequest::Decision::Wait)
            return;
        disconnect(client, &QLocalSocket::readyRead, nullptr, nullptr);
        if (decision == ShowRequest::Decision::Ignore) {
            drop(client);
            return;
        }
        reopen_();
        client->write(ShowRequest::answer.toByteArray());
        client->disconnectFromServer();
    }

    static void drop(QLocalSocket *client)
    {
        client->abort();
        client->deleteLater();
    }

    const QString socket_;
    const std::function<void()> reopen_;
    QLocalServer *const server_;
    QTimer *const check_;
    int clients_ = 0;
};

} // namespace

QString lockFolder()
{
    // Every copy of the program finds the lock here whatever XDG_RUNTIME_DIR says, and so do two
    // starts of which one has it and the other not. The data folder itself is no place for it: an
    // import swaps that folder for a new one, and it may be shared with other users.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    return QDir(cache).filePath(QStringLiteral("Velkora"));
}

bool makePrivateFolder(const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link, and looked at through that descriptor: what is narrowed
    // and checked is the folder itself.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    bool usable = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (usable && (info.st_mode & 077) != 0)
        usable = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &info) == 0;
    ::close(fd);
    struct stat named = {};
    return usable && isPrivateFolder(info) && ::lstat(path.constData(), &named) == 0 &&
           named.st_ino == info.st_ino && named.st_dev == info.st_dev;
}

std::optional<QString> privateRuntimeFolder()
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return std::nullopt;
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !isPrivateFolder(info))
        return std::nullopt;
    return folder;
}

QString instanceName(const QString &dataDirectory)
{
    const QByteArray where = QFile::encodeName(canonicalPath(dataDirectory));
    return QStringLiteral("velkora-%1")
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(16)));
}

Lock claim(const QString &lockFile)
{
    // flock() belongs to the open file, which the system closes when the process ends: a
    // crashed or killed holder leaves no lock behind. Close-on-exec keeps it from the launcher
    // and the server, which could otherwise hold it after Velkora ended.
    const int fd = ::open(QFile::encodeName(lockFile).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return {};
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return {};
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return {Claim::Won, fd}; // held for the life of the process: never closed
    if (errno == EWOULDBLOCK)
        return {Claim::Held, fd};
    ::close(fd);
    return {};
}

bool publishSocket(const Lock &lock, const QString &socket)
{
    // A reader that comes between the two steps finds no whole line and reads again.
    const QByteArray line = QFile::encodeName(socket) + '\n';
    if (lock.claim != Claim::Won || line.size() >= maximumPublishedSize ||
        ::ftruncate(lock.descriptor, 0) != 0)
        return false;
    ssize_t written;
    do
        written = ::pwrite(lock.descriptor, line.constData(), size_t(line.size()), 0);
    while (written < 0 && errno == EINTR);
    return written == ssize_t(line.size());
}

bool askRunningInstanceToShow(const Lock &lock)
{
    if (lock.claim != Claim::Held)
        return false;
    const QDeadlineTimer deadline(reachTimeoutMs);
    for (;;) {
        // Read again each time: the holder may have been replaced by a new one meanwhile.
        if (const std::optional<QString> socket = publishedSocket(lock.descriptor);
            socket && askOnce(*socket, deadline))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}

bool listen(const QString &socket, QObject *context, std::function<void()> reopen,
            std::function<void()> *keepListening)
{
    auto *listener = new ShowListener(socket, std::move(reopen), context);
    if (keepListening) {
        QPointer<ShowListener> weak(listener);
        *keepListening = [weak] {
            if (weak)
                weak->keepListening();
        };
    }
    return listener->start(!keepListening);
}

} // namespace SingleInstance
