// An HTTP server on a free port of 127.0.0.1 that records what it is asked and answers as told.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

#include <optional>

namespace testing_support {

class HttpStub : public QObject
{
  public:
    HttpStub();

    quint16 port() const { return server_.serverPort(); }

    // Answers every later request with this status and body.
    void answer(int status, const QByteArray &body);
    // Accepts connections and reads requests but never answers.
    void neverAnswer();
    // Answers keep the connection open for the next request, as the development server's do (the
    // default): only a connection held open can show who accepted it.
    void keepConnectionsAlive();
    // Each answer closes its connection.
    void closeConnections();
    // Answers keep and close their connections in turn, the first keeping it.
    void alternateConnections();
    // Answers every later request with exactly `bytes` and closes the connection, whatever they
    // say: an answer as HTTP/1.0, or one cut off in its headers or body.
    void answerRaw(const QByteArray &bytes);
    // After its next answer the stub stops listening, as a server that goes away.
    void stopListeningAfterAnswer();
    // A request that is not the first on its connection ends that connection unanswered, as a
    // server does that closes an idle connection just as a request arrives.
    void dropLaterRequestsOnAConnection();
    // How many connections were accepted.
    int connectionCount() const { return connections_; }
    // Answers every later request with this status and a body without end: it goes on until
    // the client hangs up, or stops at `limit` bytes so that a test always ends.
    void answerEndlessly(int status, qint64 limit);
    // The body bytes handed to the network by answerEndlessly() so far.
    qint64 endlessBytesSent() const { return endlessSent_; }

    // Forgets the requests and bodies recorded so far.
    void forgetRequests();
    // Request lines ("GET /api/health HTTP/1.1") with their headers, in arrival order.
    QList<QByteArray> requests() const { return requests_; }
    // The request bodies, item for item with requests().
    QList<QByteArray> bodies() const { return bodies_; }
    // The requests whose request line starts with `start`, such as "POST /api/internet".
    qsizetype count(const QByteArray &start) const;

  private:
    void serve(QTcpSocket *socket);
    void pour(QTcpSocket *socket);

    QTcpServer server_;
    QList<QByteArray> requests_;
    QList<QByteArray> bodies_;
    int status_ = 200;
    QByteArray body_;
    bool answers_ = true;
    bool keepAlive_ = true;
    bool dropLater_ = false;
    bool alternate_ = false;
    int answered_ = 0;
    std::optional<QByteArray> raw_;
    bool stopListening_ = false;
    int connections_ = 0;
    bool endless_ = false;
    qint64 endlessLimit_ = 0;
    qint64 endlessSent_ = 0;
};

} // namespace testing_support
