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
}

void HttpStub::neverAnswer()
{
    answers_ = false;
}

void HttpStub::serve(QTcpSocket *socket)
{
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        requests_.append(buffer->left(end));
        buffer->clear();
        if (!answers_)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status_) + " Stub\r\n";
        response += "Content-Type: application/json\r\n";
        response += "Content-Length: " + QByteArray::number(body_.size()) + "\r\n";
        response += "Connection: close\r\n\r\n";
        response += body_;
        socket->write(response);
        socket->disconnectFromHost();
    });
}

} // namespace testing_support
