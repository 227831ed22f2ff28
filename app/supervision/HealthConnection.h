// The health request: one kept-alive HTTP connection to 127.0.0.1, on the main thread.
#pragma once

#include "core/FileAccess.h"
#include "core/supervision/SocketDiagnostics.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

class HealthConnection : public QObject
{
  public:
    // A connection's own addresses, as this side sees them, and its number: every connection
    // this object opens gets a new one.
    struct Endpoints
    {
        velkora::SocketAddress local;
        velkora::SocketAddress remote;
        quint64 connection = 0;
    };

    // `statusCode` is nothing when no complete HTTP response came (refused, timed out, cut off,
    // malformed, or larger than the bound). `endpoints` are those of the connection that
    // carried the answer, which may have been closed since.
    struct Answer
    {
        std::optional<int> statusCode;
        QByteArray body;
        std::optional<Endpoints> endpoints;
    };
    using Completion = std::function<void(const Answer &)>;
    // Asked of every new connection once it is open and before its request goes out, while the
    // server cannot have closed it yet (a server may close after every answer): whether the
    // socket that accepted it is held by the server expected. Nothing while the connection
    // still waits to be accepted: it is asked again shortly, within the request's deadline.
    using Vouch = std::function<std::optional<bool>(const Endpoints &)>;

    // Bounds of one request: 1.5 s without data, 2.0 s in all, 1 MiB of body.
    static constexpr int transferTimeoutMs = 1500;
    static constexpr int deadlineMs = 2000;
    static constexpr qsizetype maximumBodySize = velkora::maximumServerDataSize;
    // The status line and headers of our server's answer take a few hundred bytes.
    static constexpr qsizetype maximumHeaderSize = 64 * 1024;

    explicit HealthConnection(QObject *parent = nullptr);
    ~HealthConnection() override;

    // GET /api/health on 127.0.0.1:`serverPort`, never through a proxy. The completion runs later,
    // on this thread, exactly once, unless another get() comes first: one request is under way at a
    // time, and a new one drops the one before without completing it.
    void get(quint16 serverPort, Completion done, Vouch vouch = {});

    // The endpoints of the kept-alive connection while it is open and has carried an answer.
    std::optional<Endpoints> answeredConnection() const;

  private:
    struct Parser;

    void connectSocket();
    // Sends the request on a new connection once `vouch` has had its answer.
    void sendWhenVouched();
    void send();
    void readAnswer();
    void connectionEnded();
    void complete(const Answer &answer);
    void fail();
    void closeSocket();

    QTcpSocket *socket = nullptr;
    std::unique_ptr<Parser> parser;
    QTimer transferTimer;
    QTimer deadline;
    quint16 port = 0;
    QByteArray request;
    Completion completion;
    Vouch vouch;
    // Asks `vouch` again while the connection waits to be accepted, each time a little later.
    QTimer vouchTimer;
    int vouchDelayMs = 0;
    bool inFlight = false;
    // A request on a connection that served an earlier one may meet the server closing it; such
    // a request is sent once more on a new connection.
    bool reusedConnection = false;
    bool answerStarted = false;
    qsizetype received = 0;
    // While get() runs, an outcome waits here and reaches the caller from the event loop.
    bool starting = false;
    std::optional<Answer> deferred;
    quint64 requestNumber = 0;
    // The open connection's endpoints, from the moment it connected.
    std::optional<Endpoints> endpoints;
    quint64 connectionNumber = 0;
    bool connectionAnswered = false;
};
