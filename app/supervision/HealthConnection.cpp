#include "HealthConnection.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <llhttp.h>

using namespace velkora;

namespace {

// The address in network order: 4 bytes for IPv4, 16 for IPv6.
QByteArray addressBytes(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4 && address.protocol() == QAbstractSocket::IPv4Protocol) {
        const char bytes[4] = {char(ipv4 >> 24), char(ipv4 >> 16), char(ipv4 >> 8), char(ipv4)};
        return QByteArray(bytes, 4);
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(ipv6.c), 16);
}

} // namespace

// The parser's callbacks reach this through llhttp_t::data.
struct HealthConnection::Parser
{
    Parser()
    {
        llhttp_settings_init(&settings);
        settings.on_body = [](llhttp_t *state, const char *at, size_t length) -> int {
            auto *self = static_cast<Parser *>(state->data);
            if (self->body.size() + qsizetype(length) > maximumBodySize)
                return HPE_USER;
            self->body.append(at, qsizetype(length));
            return HPE_OK;
        };
        settings.on_message_complete = [](llhttp_t *state) -> int {
            auto *self = static_cast<Parser *>(state->data);
            self->complete = true;
            self->statusCode = int(state->status_code);
            self->keepAlive = llhttp_should_keep_alive(state) != 0;
            // Whatever follows belongs to no request of ours.
            return HPE_PAUSED;
        };
    }

    void reset()
    {
        llhttp_init(&http, HTTP_RESPONSE, &settings);
        http.data = this;
        body.resize(0); // keeps its capacity from poll to poll
        complete = false;
        keepAlive = false;
        statusCode = 0;
    }

    llhttp_t http{};
    llhttp_settings_t settings{};
    QByteArray body;
    bool complete = false;
    bool keepAlive = false;
    int statusCode = 0;
};

HealthConnection::HealthConnection(QObject *parent)
    : QObject(parent), parser(std::make_unique<Parser>())
{
    transferTimer.setSingleShot(true);
    transferTimer.setInterval(transferTimeoutMs);
    deadline.setSingleShot(true);
    deadline.setInterval(deadlineMs);
    connect(&transferTimer, &QTimer::timeout, this, &HealthConnection::fail);
    connect(&deadline, &QTimer::timeout, this, &HealthConnection::fail);
    vouchTimer.setSingleShot(true);
    connect(&vouchTimer, &QTimer::timeout, this, &HealthConnection::sendWhenVouched);
}

HealthConnection::~HealthConnection()
{
    closeSocket();
}

void HealthConnection::get(quint16 serverPort, Completion done, Vouch vouching)
{
    if (inFlight)
        closeSocket(); // the answer to the dropped request may still be on its way
    completion = std::move(done);
    vouch = std::move(vouching);
    vouchTimer.stop();
    inFlight = true;
    // Nothing of an earlier answer may decide this one, even when no byte of it ever comes.
    answerStarted = false;
    received = 0;
    parser->reset();
    const quint64 number = ++requestNumber;
    deadline.start();
    transferTimer.start();
    if (serverPort != port || request.isEmpty()) {
        closeSocket();
        port = serverPort;
        request =
            "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
    }
    starting = true;
    if (socket && socket->state() == QAbstractSocket::ConnectedState) {
        reusedConnection = true;
        send();
    } else {
        closeSocket();
        connectSocket();
    }
    starting = false;
    if (deferred) {
        // The request failed before get() returned; its caller hears it from the event loop.
        const Answer answer = std::move(*deferred);
        deferred.reset();
        QTimer::singleShot(0, this, [this, answer, number] {
            if (number == requestNumber && inFlight)
                complete(answer);
        });
    }
}

std::optional<HealthConnection::Endpoints> HealthConnection::answeredConnection() const
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || !connectionAnswered)
        return std::nullopt;
    return endpoints;
}

void HealthConnection::connectSocket()
{
    reusedConnection = false;
    endpoints.reset();
    connectionAnswered = false;
    socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    QTcpSocket *const current = socket;
    connect(current, &QTcpSocket::connected, this, [this, current] {
        if (current != socket)
            return;
        current->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        endpoints = Endpoints{{addressBytes(current->localAddress()), current->localPort()},
                              {addressBytes(current->peerAddress()), current->peerPort()},
                              ++connectionNumber};
        vouchDelayMs = 0;
        if (inFlight)
            sendWhenVouched();
    });
    connect(current, &QTcpSocket::readyRead, this, [this, current] {
        if (current == socket)
            readAnswer();
    });
    connect(current, &QTcpSocket::disconnected, this, [this, current] {
        if (current == socket)
            connectionEnded();
    });
    connect(current, &QTcpSocket::errorOccurred, this, [this, current] {
        if (current == socket)
            connectionEnded();
    });
    // Unbuffered: a request goes straight to the socket and an answer straight to the parser;
    // Qt's buffers would switch the socket's notifiers on and off around every request, and
    // each switch wakes the event loop.
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port,
                          QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void HealthConnection::sendWhenVouched()
{
    if (!socket || !endpoints || !inFlight || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (vouch && !vouch(*endpoints)) {
        // The server takes a new connection from its queue at once; a loaded machine may make
        // it wait a few milliseconds. The deadline ends the waiting.
        vouchDelayMs = qBound(1, vouchDelayMs * 2, 50);
        vouchTimer.start(vouchDelayMs);
        return;
    }
    send();
}

void HealthConnection::send()
{
    parser->reset();
    answerStarted = false;
    received = 0;
    socket->write(request);
}

void HealthConnection::readAnswer()
{
    if (!inFlight) {
        // Nothing is owed to us: a server that talks out of turn loses the connection.
        closeSocket();
        return;
    }
    transferTimer.start();
    // read() may report the end of the connection through a signal, and what that starts (a
    // new connection, or the outcome) is no business of this loop.
    QTcpSocket *const reading = socket;
    char buffer[16 * 1024];
    qint64 count = 0;
    while (socket == reading && (count = reading->read(buffer, sizeof buffer)) > 0) {
        if (socket != reading)
            return;
        answerStarted = true;
        received += count;
        if (received > maximumHeaderSize + maximumBodySize)
            return fail();
        const llhttp_errno_t outcome = llhttp_execute(&parser->http, buffer, size_t(count));
        if (parser->complete) {
            // Bytes beyond the answer belong to no request: the connection is not reused.
            const bool trailing = llhttp_get_error_pos(&parser->http) != buffer + count;
            const std::optional<Endpoints> carrier = endpoints;
            if (!parser->keepAlive || trailing)
                closeSocket();
            else
                connectionAnswered = true;
            return complete({parser->statusCode, parser->body, carrier});
        }
        if (outcome != HPE_OK)
            return fail();
    }
    // An unbuffered socket may report the end of the connection through read() alone.
    if (socket == reading && (count < 0 || reading->state() != QAbstractSocket::ConnectedState))
        connectionEnded();
}

void HealthConnection::connectionEnded()
{
    if (!inFlight) {
        closeSocket();
        return;
    }
    if (answerStarted) {
        // An answer without a length ends with the connection.
        llhttp_finish(&parser->http);
        const std::optional<Endpoints> carrier = endpoints;
        closeSocket();
        if (parser->complete)
            return complete({parser->statusCode, parser->body, carrier});
        return fail();
    }
    if (reusedConnection) {
        // The server closed the idle connection as the request went out: ask once more, anew.
        closeSocket();
        connectSocket();
        return;
    }
    fail();
}

void HealthConnection::complete(const Answer &answer)
{
    if (starting) {
        deferred = answer;
        return;
    }
    inFlight = false;
    transferTimer.stop();
    deadline.stop();
    const Completion done = std::move(completion);
    completion = nullptr;
    if (done)
        done(answer);
}

void HealthConnection::fail()
{
    closeSocket();
    complete({});
}

void HealthConnection::closeSocket()
{
    if (!socket)
        return;
    QTcpSocket *const closing = socket;
    socket = nullptr; // its signals from here on are ignored
    vouchTimer.stop();
    endpoints.reset();
    connectionAnswered = false;
    closing->abort();
    closing->deleteLater();
}
