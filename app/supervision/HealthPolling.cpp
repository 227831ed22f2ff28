// VelkoraController: the health poll.
#include "FileAccess.h"
#include "VelkoraController.h"
#include "supervision/HealthCheck.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Bounds of one poll: 1.5 s without data, 2.0 s in all.
constexpr int transferTimeoutMs = 1500;
constexpr int pollDeadlineMs = 2000;
constexpr qint64 maximumReadSize = maximumServerDataSize;

} // namespace

void VelkoraController::checkServer()
{
    // A launcher run polls again by itself once it has cleared busy, so a poll turned away here
    // during a run is made up for.
    if (checking || busy)
        return;
    checking = true;

    const std::optional<QByteArray> file = readRegularFile(
        QDir(dataDirectory()).filePath(QStringLiteral("connection.json")), maximumReadSize);
    const std::optional<HealthTarget> target = file ? healthTarget(*file) : std::nullopt;
    // Without a target there is nothing to ask. checking has to be cleared on this way out too:
    // left set, it would turn away each later poll.
    if (!target || !health) {
        checking = false;
        update(false);
        return;
    }

    QNetworkRequest request(target->url);
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = health->get(request);

    // New data restarts the transfer timeout, so an answer trickling in once a second would not
    // trip it; this timer ends it at 2000 ms. As a child of the reply it goes when the reply does.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(pollDeadlineMs);
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > maximumReadSize)
            reply->abort();
    });

    QPointer<VelkoraController> weak(this);
    // Copied because target is gone by the time the answer arrives.
    const qint64 expectedPid = target->pid;
    const QJsonObject fileObject = target->file;
    connect(reply, &QNetworkReply::finished, this, [weak, reply, expectedPid, fileObject] {
        reply->deleteLater();
        if (!weak)
            return;
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // An aborted reply may already carry a status, so the error counts as well. A 404 or 503
        // is still an answer, and its code goes to the verdict.
        const bool answered = statusAttribute.isValid() &&
                              reply->error() != QNetworkReply::OperationCanceledError &&
                              reply->error() != QNetworkReply::TimeoutError;
        // One byte over the limit is enough to recognise a body that is too large; it then counts
        // as empty, while its status code stands.
        const QByteArray body = answered ? reply->read(maximumReadSize + 1) : QByteArray();
        const HealthVerdict verdict =
            healthVerdict(answered ? std::optional<int>(statusAttribute.toInt()) : std::nullopt,
                          body.size() > maximumReadSize ? QByteArray() : body, expectedPid);
        weak->checking = false;
        weak->connection = connectionAfterPoll(fileObject, verdict.answer);
        weak->update(verdict.running);
    });
}
