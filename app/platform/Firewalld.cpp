// Firewalld through its D-Bus interface: the zone's ports and its services' ports, asked
// asynchronously within one time limit. These are the questions firewalld's polkit policy lets
// every user ask; a refused one leaves the zone alone.
#include "Firewalld.h"
#include "DBusReply.h"
#include "core/Logging.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

using velkora::FirewalldFacts;
using velkora::FirewalldZoneRules;

namespace Firewalld {

namespace {

const QString service = QStringLiteral("org.fedoraproject.FirewallD1");
const QString path = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString zoneInterface = QStringLiteral("org.fedoraproject.FirewallD1.zone");
// Bounds on what one reply can make this code keep: a longer name is refused as a whole by
// textOf(), while ports past the limit are left out of the list.
constexpr int maximumNameSize = 256;
constexpr int maximumPorts = 4096;

using Ports = QList<QPair<QString, QString>>;

QDBusConnection busAt(const QString &address)
{
    // Qt keeps bus connections by name. With the address in the name, a second question to the
    // same address gets the connection already made, and two addresses do not share one.
    return address.isEmpty() ? QDBusConnection::systemBus()
                             : QDBusConnection::connectToBus(
                                   address, QStringLiteral("velkora-firewalld ") + address);
}

// A reply of one text, bounded, or nothing.
std::optional<QString> textOf(const QDBusMessage &reply, const char *call)
{
    const std::optional<QVariant> value =
        DBusReply::value(reply, QLatin1String("s"), velkora::lcNetwork, call);
    // The size counts UTF-16 units: a name of 256 passes, one of 257 gives nothing, just as a
    // reply of the wrong type does. An empty text does pass; ask() relies on that to see that an
    // interface has no zone.
    if (!value || value->toString().size() > maximumNameSize)
        return std::nullopt;
    return value->toString();
}

// A list of (port, protocol) pairs from a D-Bus value of type aas or a(ss), or nothing for any
// other shape.
std::optional<Ports> portsOf(const QVariant &value)
{
    // Both list types reach this code still marshalled. Anything else, such as a plain number, is
    // turned away before value() and the extraction below.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    // It must be const: QDBusArgument picks its reading overloads, such as beginStructure(), by
    // constness, and the others are for writing.
    const QDBusArgument argument = value.value<QDBusArgument>();
    Ports ports;
    const QString signature = argument.currentSignature();
    if (signature == QLatin1String("aas")) {
        argument.beginArray();
        while (!argument.atEnd() && ports.size() < maximumPorts) {
            QStringList pair;
            argument >> pair;
            // An inner list has no fixed length in type aas, so one that is not exactly a port and
            // a protocol is skipped and the rest still count. In a(ss) the type itself ensures
            // both texts.
            if (pair.size() == 2)
                ports << qMakePair(pair.at(0), pair.at(1));
        }
        argument.endArray();
    } else if (signature == QLatin1String("a(ss)")) {
        argument.beginArray();
        while (!argument.atEnd() && ports.size() < maximumPorts) {
            QString port, protocol;
            argument.beginStructure();
            argument >> port >> protocol;
            argument.endStructure();
            ports << qMakePair(port, protocol);
        }
        argument.endArray();
    } else {
        return std::nullopt;
    }
    return ports;
}

// Tells a denied permission from other errors by the error's name alone. Several spellings are
// matched, since the bus, polkit and firewalld each name it in their own way. A reply that is no
// error has an empty name and gives false.
bool refused(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
           name.endsWith(QLatin1String("NotAuthorizedException")) ||
           name.contains(QLatin1String("NotAuthorized")) ||
           name.contains(QLatin1String("AccessDenied"));
}

// One question's calls; it deletes itself once it has answered.
class Question : public QObject
{
  public:
    // The context is the parent, so the question, its timer and its watchers go with it and
    // `answer` is then not called. The limit starts counting here and covers all calls together,
    // not each one.
    Question(QObject *context, QDBusConnection bus, std::chrono::milliseconds limit,
             std::function<void(FirewalldFacts)> answer)
        : QObject(context), bus_(std::move(bus)), deadline_(limit), answer_(std::move(answer))
    {
        QTimer::singleShot(limit, this, [this] {
            finish({FirewalldFacts::State::NoAnswer, {}, false, {}});
        });
    }

    // Calls `method`; `next` gets the reply, an error reply included.
    void call(const QString &interface, const QString &method, const QVariantList &arguments,
              std::function<void(const QDBusMessage &)> next)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // Each call gets only what is left of the shared limit. With a limit of 3000 ms and a
        // first reply after 1000 ms, the next call may wait about 2000 ms.
        const int remaining = int(deadline_.remainingTime());
        if (remaining <= 0)
            return finish({FirewalldFacts::State::NoAnswer, {}, false, {}});
        // The watcher is the question's child: once the question is gone, replies still awaited
        // reach nobody.
        auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, remaining), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [watcher, next = std::move(next)] {
                    // Deletion waits for the event loop, so the watcher can still hand over its
                    // reply on the next line.
                    watcher->deleteLater();
                    next(watcher->reply());
                });
    }

    // The one way out, which may be reached more than once: the timer, a late reply and several
    // service replies can all end here. The first call answers and the later ones return at once.
    void finish(FirewalldFacts facts)
    {
        if (!answer_)
            return;
        // The answer is taken out of the member and the member cleared before it runs. It may
        // therefore destroy the context, and this question with it, or lead back here, without a
        // second answer.
        const auto answer = std::move(answer_);
        answer_ = nullptr;
        deleteLater();
        answer(std::move(facts));
    }

    // The zone's rules as they come in.
    QString zone;
    // Filled in two steps: `ports` from getPorts, then one entry of `servicePorts` per service.
    // The facts are worked out from it only when the last service has replied.
    FirewalldZoneRules rules;
    // Service calls whose reply has not been counted yet; the one that brings it to zero finishes
    // the question.
    int servicesPending = 0;

  private:
    QDBusConnection bus_;
    QDeadlineTimer deadline_;
    std::function<void(FirewalldFacts)> answer_;
};

// Whatever is not a method return counts as an error, so a caller that gets past this test still
// has to check only the reply's type.
bool isError(const QDBusMessage &reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

// The ports of a reply of type aas or a(ss) (a zone's), or nothing for any other.
std::optional<Ports> portsOf(const QDBusMessage &reply, const char *call)
{
    const QString signature = reply.signature();
    // The reply's own type is expected when it is a(ss), and aas in all other cases. A reply of
    // "as" thus fails the check and is logged as "as" instead of "aas".
    const QLatin1String expected(signature == QLatin1String("a(ss)") ? "a(ss)" : "aas");
    const std::optional<QVariant> value =
        DBusReply::value(reply, expected, velkora::lcNetwork, call);
    return value ? portsOf(*value) : std::nullopt;
}

// What a service's settings (a{sv}) say of its ports: the ports; no ports for settings without
// them; nothing for settings of another type, or ports of one.
std::optional<Ports> servicePortsOf(const QDBusMessage &reply)
{
    const std::optional<QVariant> map =
        DBusReply::value(reply, QLatin1String("a{sv}"), velkora::lcNetwork, "getServiceSettings2");
    if (!map)
        return std::nullopt;
    QVariantMap values;
    // Extracting into a map is possible because the signature was just compared with a{sv}; the
    // values in it may still be of any type, which portsOf() checks for the ports.
    map->value<QDBusArgument>() >> values;
    const auto ports = values.constFind(QStringLiteral("ports"));
    // Settings without the key are an ordinary answer, so this is an empty list and not nothing,
    // which askServices() would take as a failure of the whole question.
    if (ports == values.constEnd())
        return Ports();
    std::optional<Ports> read = portsOf(*ports);
    if (!read)
        qCWarning(velkora::lcNetwork,
                  "getServiceSettings2 answered ports of the type \"%s\" instead of \"a(ss)\"",
                  qPrintable(DBusReply::signatureOf(*ports).left(64)));
    return read;
}

// Second half of the zone's rules: gets the names of its services, then asks for the settings of
// all of them at once, without waiting for one before asking the next. Needs `zone` and
// `rules.ports` set, as askZoneRules() leaves them.
void askServices(QPointer<Question> question, quint16 port)
{
    question->call(
        zoneInterface, QStringLiteral("getServices"), {question->zone},
        [question, port](const QDBusMessage &reply) {
            if (!question)
                return;
            // Without the services the ports alone could wrongly suggest that a port is closed, so
            // only the zone's name is reported, whatever the error was.
            if (isError(reply))
                return question->finish({FirewalldFacts::State::ZoneOnly,
                                         velkora::plainName(question->zone), false,
                                         question->zone});
            const std::optional<QVariant> value =
                DBusReply::value(reply, QLatin1String("as"), velkora::lcNetwork, "getServices");
            if (!value)
                return question->finish({FirewalldFacts::State::NoAnswer, {}, false, {}});
            const QStringList services = value->toStringList().mid(0, maximumServices);
            // With no service there is no reply to count down, so the facts must be made here or
            // the question would wait for its time limit.
            if (services.isEmpty())
                return question->finish(
                    velkora::firewalldFacts(question->zone, question->rules, port));
            // Sized before the first call so that each reply can write to its own index, in
            // whatever order the replies come.
            question->rules.servicePorts.resize(services.size());
            question->servicesPending = int(services.size());
            for (int index = 0; index < services.size(); ++index) {
                // If the time runs out during this loop, call() finishes the question and the
                // remaining rounds do nothing more than reach finish() again; deletion waits for
                // the event loop, so the pointer stays valid here.
                question->call(service, QStringLiteral("getServiceSettings2"), {services.at(index)},
                               [question, index, port](const QDBusMessage &settings) {
                                   if (!question)
                                       return;
                                   // A refused service is one whose settings were not read.
                                   if (!isError(settings)) {
                                       std::optional<Ports> ports = servicePortsOf(settings);
                                       // Settings of an unexpected type end the whole question,
                                       // unlike an error reply, which leaves this service's entry
                                       // as resize() made it and is still counted below.
                                       if (!ports)
                                           return question->finish(
                                               {FirewalldFacts::State::NoAnswer, {}, false, {}});
                                       question->rules.servicePorts[index] = std::move(*ports);
                                   }
                                   // Error replies count too, or one refused service would hold
                                   // the answer back. With three services the count goes 3, 2, 1,
                                   // 0 and the third reply finishes.
                                   if (--question->servicesPending == 0)
                                       question->finish(velkora::firewalldFacts(
                                           question->zone, question->rules, port));
                               });
            }
        });
}

// First half of the zone's rules, entered from both paths of ask() once `zone` is known. It gets
// the zone's own ports and hands on to askServices().
void askZoneRules(QPointer<Question> question, quint16 port)
{
    question->call(
        zoneInterface, QStringLiteral("getPorts"), {question->zone},
        [question, port](const QDBusMessage &reply) {
            if (!question)
                return;
            // Only a refusal gives ZoneOnly here; another error, such as a timeout, is no answer,
            // though the zone's name goes along in both cases.
            if (isError(reply))
                return question->finish({refused(reply) ? FirewalldFacts::State::ZoneOnly
                                                        : FirewalldFacts::State::NoAnswer,
                                         velkora::plainName(question->zone), false,
                                         question->zone});
            const std::optional<Ports> ports = portsOf(reply, "getPorts");
            if (!ports)
                return question->finish({FirewalldFacts::State::NoAnswer, {}, false, {}});
            question->rules.ports = *ports;
            askServices(question, port);
        });
}

} // namespace

void ask(QObject *context, const QString &busAddress, const QString &interfaceName, quint16 port,
         std::function<void(FirewalldFacts)> answer, std::chrono::milliseconds limit)
{
    QDBusConnection bus = busAt(busAddress);
    auto *question = new Question(context, bus, limit, std::move(answer));
    if (!bus.isConnected()) {
        // Posted, not called directly, so that the answer does not come before ask() has returned.
        // The question is the timer's context, so nothing runs if it is deleted first.
        QTimer::singleShot(0, question, [question] { question->finish({}); });
        return;
    }
    QPointer<Question> weak(question);
    question->call(
        zoneInterface, QStringLiteral("getZoneOfInterface"), {interfaceName},
        [weak, port](const QDBusMessage &reply) {
            if (!weak)
                return;
            if (isError(reply)) {
                // Nobody owns the name: no firewalld.
                const bool absent =
                    reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
                return weak->finish(
                    {absent ? FirewalldFacts::State::Absent : FirewalldFacts::State::NoAnswer,
                     {},
                     false,
                     {}});
            }
            const std::optional<QString> zone = textOf(reply, "getZoneOfInterface");
            if (!zone)
                return weak->finish({FirewalldFacts::State::NoAnswer, {}, false, {}});
            // An empty name means the interface is bound to no zone. firewalld then applies its
            // default zone, which is asked for below before going on in the same way.
            if (!zone->isEmpty()) {
                weak->zone = *zone;
                return askZoneRules(weak, port);
            }
            weak->call(
                service, QStringLiteral("getDefaultZone"), {},
                [weak, port](const QDBusMessage &defaultReply) {
                    if (!weak)
                        return;
                    // An error and a text that is too long both become nothing. An empty name is
                    // refused as well, since there is no further zone to fall back on.
                    const std::optional<QString> defaultZone =
                        isError(defaultReply) ? std::nullopt
                                              : textOf(defaultReply, "getDefaultZone");
                    if (!defaultZone || defaultZone->isEmpty())
                        return weak->finish({FirewalldFacts::State::NoAnswer, {}, false, {}});
                    weak->zone = *defaultZone;
                    askZoneRules(weak, port);
                });
        });
}

// A single call outside Question, with no shared deadline. The watcher belongs to the context, so
// `done` is not called once the context is gone.
void openPort(QObject *context, const QString &busAddress, const QString &zone, quint16 port,
              std::function<void(Opened)> done, std::chrono::milliseconds limit)
{
    QDBusConnection bus = busAt(busAddress);
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, zoneInterface, QStringLiteral("addPort"));
    // firewalld takes the port as text, since it also accepts ranges there, and reads the last
    // argument as a timeout in seconds after which it removes the port again.
    message.setArguments(
        {zone, QString::number(port), QStringLiteral("tcp"), int(openPortTime.count())});
    // firewalld asks polkit, which may ask the user for a password: give that time.
    message.setInteractiveAuthorizationAllowed(true);
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, [done] { done(Opened::Failed); });
        return;
    }
    // The limit can only lengthen the wait: 5000 ms becomes 120000 ms, while 180000 ms stays. A
    // shorter wait would report a failure while the user is still typing the password.
    const int waitMs = int(std::max(limit, std::chrono::milliseconds(120000)).count());
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, waitMs), context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            // A refusal is told apart from other errors so that the caller can treat it
            // differently. For success the type of the reply is enough; its text is not used.
            if (isError(reply))
                done(refused(reply) ? Opened::Refused : Opened::Failed);
            else if (DBusReply::value(reply, QLatin1String("s"), velkora::lcNetwork, "addPort"))
                done(Opened::Yes);
            else
                done(Opened::Failed);
        });
}

} // namespace Firewalld
