// WifiNetworkName through NetworkManager: the device of the interface, its active access point,
// and that access point's SSID, three asynchronous calls within one time limit.
#include "DBusReply.h"
#include "WifiNetworkName.h"
#include "core/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

namespace WifiNetworkName {

namespace {

// Serves both as the bus name of every call and as the interface of the manager's own method in
// ask().
const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

// One question's steps; it deletes itself once it has answered.
class Question : public QObject
{
  public:
    Question(QObject *context, QDBusConnection bus, std::chrono::milliseconds limit,
             std::function<void(std::optional<QByteArray>)> answer)
        : QObject(context), bus_(std::move(bus)), deadline_(limit), answer_(std::move(answer))
    {
        // The calls' own time-outs end them too; this holds whatever the bus does.
        // A coarse timer may end up to 5 % early: the limit is a promise to NetworkManager too.
        QTimer::singleShot(limit, Qt::PreciseTimer, this, [this] { finish(std::nullopt); });
    }

    // `next` gets the reply's one value when it is of `signature` ("v": the variant's content
    // when that is of `content`); any other reply ends the question with nothing.
    void call(const QString &path, const QString &interface, const QString &method,
              const QVariantList &arguments, QLatin1String signature, QLatin1String content,
              std::function<void(const QVariant &)> next)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        const int remaining = int(deadline_.remainingTime());
        if (remaining <= 0) {
            finish(std::nullopt);
            return;
        }
        // The bus's own time-out is a coarse timer that may end a call up to 5 % early: given a
        // little more, it leaves the end to the precise timer, and NetworkManager its whole time.
        const int callLimit = remaining + remaining / 16 + 10;
        auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, callLimit), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, method, signature, content, next = std::move(next)] {
                    watcher->deleteLater();
                    const QDBusMessage reply = watcher->reply();
                    const QByteArray what = "NetworkManager's " + method.toLatin1();
                    const std::optional<QVariant> value =
                        signature == QLatin1String("v")
                            ? DBusReply::variantValue(reply, content, velkora::lcNetwork,
                                                      what.constData())
                            : DBusReply::value(reply, signature, velkora::lcNetwork,
                                               what.constData());
                    if (!value)
                        finish(std::nullopt);
                    else
                        next(*value);
                });
    }

    // The property `name` when it is of `signature`.
    void property(const QString &path, const QString &interface, const QString &name,
                  QLatin1String signature, std::function<void(const QVariant &)> next)
    {
        call(path, properties, QStringLiteral("Get"), {interface, name}, QLatin1String("v"),
             signature, std::move(next));
    }

    // The first outcome wins. The timer, a failed call and the last step can each arrive here, and
    // a later one finds `answer_` empty and does nothing.
    void finish(std::optional<QByteArray> ssid)
    {
        if (!answer_)
            return;
        // The callback is moved out and the member cleared before it runs, so a call to finish()
        // from within it has no effect. It runs last because it may destroy the context and this
        // object too; no member is touched afterwards.
        const auto answer = std::move(answer_);
        answer_ = nullptr;
        deleteLater();
        answer(std::move(ssid));
    }

  private:
    QDBusConnection bus_;
    QDeadlineTimer deadline_;
    std::function<void(std::optional<QByteArray>)> answer_;
};

// An object path of a reply or property, or nothing for none or "/".
std::optional<QString> objectPath(const QVariant &value)
{
    // A value of another type converts to an empty path, and so counts as nothing too.
    const QString path = value.value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QLatin1String("/"))
        return std::nullopt;
    return path;
}

} // namespace

void ask(QObject *context, const QString &interfaceName, const QString &busAddress,
         std::function<void(std::optional<QByteArray>)> answer, std::chrono::milliseconds limit)
{
    QDBusConnection bus =
        busAddress.isEmpty()
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(busAddress,
                                            QStringLiteral("velkora-networkmanager ") + busAddress);
    auto *question = new Question(context, bus, limit, std::move(answer));
    if (!bus.isConnected()) {
        // Answered later all the same, as the caller expects.
        QTimer::singleShot(0, question, [question] { question->finish(std::nullopt); });
        return;
    }
    QPointer<Question> weak(question);
    question->call(
        QStringLiteral("/org/freedesktop/NetworkManager"), service,
        QStringLiteral("GetDeviceByIpIface"), {interfaceName}, QLatin1String("o"), QLatin1String(),
        [weak](const QVariant &reply) {
            const std::optional<QString> device = objectPath(reply);
            if (!device)
                return weak->finish(std::nullopt);
            // A wired device has no such property: the call fails, and nothing is shown.
            weak->property(
                *device, QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"),
                QStringLiteral("ActiveAccessPoint"), QLatin1String("o"),
                [weak](const QVariant &value) {
                    const std::optional<QString> accessPoint = objectPath(value);
                    if (!accessPoint)
                        return weak->finish(std::nullopt);
                    weak->property(
                        *accessPoint, QStringLiteral("org.freedesktop.NetworkManager.AccessPoint"),
                        QStringLiteral("Ssid"), QLatin1String("ay"),
                        [weak](const QVariant &ssid) { weak->finish(ssid.toByteArray()); });
                });
        });
}

} // namespace WifiNetworkName
