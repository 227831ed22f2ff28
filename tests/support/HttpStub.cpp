/*
 * Serves HTTP from Qt signals, so connections are accepted and answered only while the test runs
 * an event loop. Each socket gathers bytes until a request is whole, the request is recorded, and
 * the settings in force at that moment decide the reply. Those settings and the counters are
 * shared by all connections.
 */
#include "HttpStub.h"

#include <QTcpSocket>

namespace testing_support {

HttpStub::HttpStub()
{
    if (!server_.listen(QHostAddress::LocalHost, 0))
        qFatal("the HTTP stub cannot listen");
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection())
            serve(socket);
    });
}

void HttpStub::answer(int status, const QByteArray &body)
{
    status_ = status;
    body_ = body;
    answers_ = true;
    endless_ = false;
}

void HttpStub::neverAnswer()
{
    answers_ = false;
}

void HttpStub::keepConnectionsAlive()
{
    keepAlive_ = true;
}

void HttpStub::closeConnections()
{
    keepAlive_ = false;
}

void HttpStub::alternateConnections()
{
    alternate_ = true;
}

void HttpStub::answerRaw(const QByteArray &bytes)
{
    raw_ = bytes;
    answers_ = true;
    endless_ = false;
}

void HttpStub::stopListeningAfterAnswer()
{
    stopListening_ = true;
}

void HttpStub::dropLaterRequestsOnAConnection()
{
    dropLater_ = true;
}

void HttpStub::answerEndlessly(int status, qint64 limit)
{
    status_ = status;
    answers_ = true;
    endless_ = true;
    endlessLimit_ = limit;
}

void HttpStub::pour(QTcpSocket *socket)
{
    // Keep a little queued, no more: the count then follows what the client takes.
    static const QByteArray chunk(64 * 1024, 'x');
    while (socket->state() == QAbstractSocket::ConnectedState &&
           socket->bytesToWrite() < 2 * chunk.size()) {
        // Checked before each whole chunk, so the total may pass the limit: with 100000, two
        // chunks go out, 131072 bytes, before the connection closes.
        if (endlessSent_ >= endlessLimit_) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(chunk);
        endlessSent_ += chunk.size();
    }
}

void HttpStub::forgetRequests()
{
    requests_.clear();
    bodies_.clear();
}

qsizetype HttpStub::count(const QByteArray &start) const
{
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const QByteArray &request) { return request.startsWith(start); });
}

void HttpStub::serve(QTcpSocket *socket)
{
    socket->setParent(this);
    ++connections_;
    // A request may arrive in pieces over several readyRead signals; the lambda's copies keep the
    // bytes and the request count alive per connection.
    auto buffer = std::make_shared<QByteArray>();
    auto served = std::make_shared<int>(0);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, served] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer->left(end);
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            // The name with its colon is 15 characters, and trimmed() drops the "\r" that
            // splitting at "\n" leaves. Without this header the length stays 0.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // With the blank line found at 100 and a length of 20, the request is whole at 124 bytes.
        if (buffer->size() < end + 4 + length)
            return;
        // Recorded before any choice about replying, so dropped and unanswered requests count too.
        requests_.append(head);
        bodies_.append(buffer->mid(end + 4, length));
        buffer->clear();
        const int number = ++*served;
        if (dropLater_ && number > 1) {
            socket->disconnectFromHost();
            return;
        }
        if (!answers_)
            return;
        if (endless_) {
            // No length: the body lasts until the connection closes.
            socket->write("HTTP/1.1 " + QByteArray::number(status_) +
                          " Stub\r\nContent-Type: application/json\r\nConnection: "
                          "close\r\n\r\n{\"error\":\"");
            // Each time queued bytes leave, pour() tops the queue up again.
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { pour(socket); });
            pour(socket);
            return;
        }
        // Raw answers always close. When alternating, answered_ at 0 keeps the connection, at 1
        // closes it, whichever connection asks.
        const bool keep = !raw_ && (alternate_ ? answered_ % 2 == 0 : keepAlive_);
        ++answered_;
        QByteArray response = raw_.value_or(QByteArray());
        if (!raw_) {
            response = "HTTP/1.1 " + QByteArray::number(status_) + " Stub\r\n";
            response += "Content-Type: application/json\r\n";
            response += "Content-Length: " + QByteArray::number(body_.size()) + "\r\n";
            response += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
            response += body_;
        }
        socket->write(response);
        if (!keep)
            socket->disconnectFromHost();
        // Ends listening only: open connections are still served, but port() gives 0 from here on.
        if (stopListening_)
            server_.close();
    });
}

} // namespace testing_support
