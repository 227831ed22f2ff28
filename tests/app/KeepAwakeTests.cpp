// Keeping the computer awake: the real controller and the real server against stand-in portal,
// logind and screen saver services on private buses.
#include "LaunchedController.h"
#include "PrivateBus.h"
#include "platform/WakeLocks.h"
#include "supervision/KeepAwake.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace testing_support;
using velkora::WakeHold;
using velkora::WakeNeed;
using velkora::WakeService;

namespace {

const QString portalService = "org.freedesktop.portal.Desktop";
const QString portalPath = "/org/freedesktop/portal/desktop";
const QString logindService = "org.freedesktop.login1";
const QString logindPath = "/org/freedesktop/login1";
const QString screenSaverService = "org.freedesktop.ScreenSaver";
const QString screenSaverPath = "/org/freedesktop/ScreenSaver";

// Both texts are compared whole with the label, so a change of wording in the window has to be
// made here as well.
const QString awakeLine = "Deze computer blijft wakker zolang de server draait";
const QString warningLine =
    "Let op: deze computer kan in slaap vallen. Zet de slaapstand uit zolang het evenement duurt.";

// How a stand-in answers an Inhibit call.
enum class Answer { Lock, Refuse, Silent, WrongType, Twice, Late };

// One service's Inhibit and its release, answered by the stand-in itself, so that each answer's
// shape and time are the test's to choose. It keeps what it gave out: the portal's request
// handles, the screen saver's cookies, the read ends of logind's pipes (a lock is held while
// someone holds the write end).
class StandIn : public QDBusVirtualObject
{
  public:
    explicit StandIn(WakeService service) : kind(service) {}
    // The read ends are bare descriptors, so they are closed here and not before: poll() reports a
    // closed number as POLLNVAL, which held() would count as a lock still held.
    ~StandIn() override
    {
        for (const int fd : readEnds)
            ::close(fd);
    }

    const WakeService kind;
    // Read when an Inhibit arrives, so a test sets it before the controller can ask.
    Answer answer = Answer::Lock;
    // Used by Answer::Late alone: the milliseconds between the call and its reply.
    int lateMs = 0;
    // Counts each Inhibit whatever the answer, so refused and silent calls are in it too; releases
    // are not.
    int asked = 0;
    // The arguments of each Inhibit in order of arrival: value(0) is the first request, value(1)
    // the second.
    QList<QVariantList> calls;
    QStringList handles;
    QList<uint> cookies;
    // Entries stay after a release, so the size is the number of pipes made; held() tells which of
    // them still have a writer.
    QList<int> readEnds;
    QString owner; // the connection's unique name, for the portal's handle

    // Locks given out and not given back.
    int held() const
    {
        // The portal and the screen saver are given their locks back by a call, which removes the
        // entry. For logind no call comes: the only sign is that the pipe's write end is closed.
        if (kind == WakeService::Portal)
            return int(handles.size());
        if (kind == WakeService::ScreenSaver)
            return int(cookies.size());
        int open = 0;
        for (const int fd : readEnds) {
            // POLLHUP is reported without being asked for, and the zero timeout keeps this from
            // blocking. With two pipes, one of them released, poll() gives 1 with POLLHUP for that
            // one and 0 for the other, so the count is 1.
            pollfd entry{fd, POLLIN, 0};
            // The write end closed everywhere: the reader sees the hang-up.
            if (::poll(&entry, 1, 0) == 0 || !(entry.revents & (POLLHUP | POLLERR)))
                ++open;
        }
        return open;
    }

    QString introspect(const QString &) const override { return {}; }

    // Returning true means the message is dealt with, even if no reply was sent; on false Qt sends
    // the caller an error. Releases are handled first and leave asked and calls as they are.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        // Close is called on the request handle itself, so the message's path says which lock to
        // drop. A path that is not in the list removes nothing and still gets its reply.
        if (member == "Close" && kind == WakeService::Portal) {
            handles.removeAll(message.path());
            connection.send(message.createReply());
            return true;
        }
        if (member == "UnInhibit" && kind == WakeService::ScreenSaver) {
            // A release with a cookie of another type is answered but drops nothing, so held()
            // keeps showing the lock.
            if (message.signature() == "u")
                cookies.removeAll(message.arguments().value(0).toUInt());
            connection.send(message.createReply());
            return true;
        }
        if (member != "Inhibit")
            return false;
        ++asked;
        calls << message.arguments();
        switch (answer) {
        // No reply, yet true: the caller hears nothing and has to run into its own time limit.
        // With false it would get an error at once, which is the case of Refuse.
        case Answer::Silent:
            return true;
        case Answer::Refuse:
            connection.send(
                message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "not allowed"));
            return true;
        // Nothing is recorded for this answer, so held() stays 0 and the caller has nothing to
        // give back.
        case Answer::WrongType:
            // The portal and logind a number, the screen saver a text for its cookie.
            connection.send(message.createReply(
                kind == WakeService::ScreenSaver ? QVariant("cookie") : QVariant(uint(7))));
            return true;
        case Answer::Lock:
            connection.send(lockReply(message));
            return true;
        // Each lockReply() makes a lock of its own, so for logind there are two pipes; the caller
        // has to close the second descriptor for held() to come down to 1.
        case Answer::Twice:
            connection.send(lockReply(message));
            connection.send(lockReply(message));
            return true;
        case Answer::Late:
            QTimer::singleShot(
                lateMs, qApp, [this, message, connection] { connection.send(lockReply(message)); });
            return true;
        }
        return true;
    }

  private:
    // Makes a lock of the service's own kind and records it before the reply is sent. A test can
    // therefore see held() rise before the controller knows that it has the lock.
    QDBusMessage lockReply(const QDBusMessage &call)
    {
        switch (kind) {
        case WakeService::Portal: {
            // The options map is the third argument and arrives still marshalled, hence the cast.
            // A missing token gives an empty string.
            const QString token =
                qdbus_cast<QVariantMap>(call.arguments().value(2)).value("handle_token").toString();
            // Caller :1.5 with token "t" and no handles yet gets
            // /org/freedesktop/portal/desktop/request/1_5/t0: mid(1) drops the colon, and the dot
            // becomes an underscore because object paths allow none.
            const QString handle = portalPath + "/request/" +
                                   call.service().mid(1).replace('.', '_') + "/" + token +
                                   QString::number(handles.size());
            handles << handle;
            return call.createReply(QVariant::fromValue(QDBusObjectPath(handle)));
        }
        case WakeService::ScreenSaver: {
            const uint cookie = 100 + uint(cookies.size());
            cookies << cookie;
            return call.createReply(cookie);
        }
        // logind: the lock is the write end of a pipe, and it lasts until the last copy of that
        // descriptor is closed.
        default: {
            int ends[2];
            // Close-on-exec keeps the pipe out of the programs these tests start; a write end
            // inherited there would make a released lock look held.
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return call.createErrorReply("org.freedesktop.DBus.Error.Failed", "no pipe");
            readEnds << ends[0];
            // The descriptor object holds a duplicate, so the original is closed straight after.
            // Left open, it would keep a writer in this process and held() would never see the
            // hang-up.
            const QDBusUnixFileDescriptor descriptor(ends[1]);
            ::close(ends[1]);
            return call.createReply(QVariant::fromValue(descriptor));
        }
        }
    }
};

// The session's and the system's buses with the stand-ins that a test offers on them.
class Desktop
{
  public:
    // The connection names are global to the process, and connecting again under a name in use
    // gives the existing connection. Two Desktops alive at once would thus share their
    // connections.
    Desktop()
    {
        sessionSide = QDBusConnection::connectToBus(session.address, "wake-session-stand-in");
        systemSide = QDBusConnection::connectToBus(system.address, "wake-system-stand-in");
    }
    ~Desktop()
    {
        QDBusConnection::disconnectFromBus("wake-session-stand-in");
        QDBusConnection::disconnectFromBus("wake-system-stand-in");
        QDBusConnection::disconnectFromBus("wake-other-sender");
    }

    void offer(StandIn &standIn)
    {
        QDBusConnection bus = standIn.kind == WakeService::Logind ? systemSide : sessionSide;
        const QString path = standIn.kind == WakeService::Portal   ? portalPath
                             : standIn.kind == WakeService::Logind ? logindPath
                                                                   : screenSaverPath;
        // SubPath also brings in the calls to paths below this one; without it a Close on a
        // request handle would not reach handleMessage().
        ASSERT_TRUE(bus.registerVirtualObject(path, &standIn, QDBusConnection::SubPath));
        ASSERT_TRUE(bus.registerService(name(standIn)));
        standIn.owner = bus.baseService();
    }

    // The service leaves the bus.
    void withdraw(StandIn &standIn)
    {
        // Only the name is given up. The object and the connection stay, and so do the pipes, so
        // held() still tells whether the controller closed its descriptor.
        QDBusConnection bus = standIn.kind == WakeService::Logind ? systemSide : sessionSide;
        ASSERT_TRUE(bus.unregisterService(name(standIn)));
    }

    static QString name(const StandIn &standIn)
    {
        return standIn.kind == WakeService::Portal   ? portalService
               : standIn.kind == WakeService::Logind ? logindService
                                                     : screenSaverService;
    }

    PrivateBus session;
    PrivateBus system;
    // QDBusConnection has no default constructor; this one is unconnected until the constructor's
    // body replaces it.
    QDBusConnection sessionSide{QString()};
    QDBusConnection systemSide{QString()};
    StandIn portal{WakeService::Portal};
    StandIn logind{WakeService::Logind};
    StandIn screenSaver{WakeService::ScreenSaver};
};

// Needs a controller that exists and has to come before the first lock is asked for. A second call
// replaces the earlier limit, as WhoHoldsTheLock does with 1500.
void useBuses(VelkoraController &controller, const Desktop &desktop, int limitMs = 3000)
{
    controller.keepAwake->locks.sessionBusAddress = desktop.session.address;
    controller.keepAwake->locks.systemBusAddress = desktop.system.address;
    controller.keepAwake->locks.answerLimit = std::chrono::milliseconds(scaled(limitMs));
}

// The real server with the stand-ins; the setting starts at its default.
class KeepAwakeServer : public RealServerController
{
  protected:
    // The setting is cleared before the base builds the controller, so that no earlier value is
    // read. The buses come after it, because they are set on that controller.
    void SetUp() override
    {
        QSettings().remove("VelkoraKeepAwake");
        ASSERT_FALSE(desktop.session.address.isEmpty()) << "dbus-daemon is missing";
        RealServerController::SetUp();
        useBuses(*app.controller, desktop);
    }
    // The base goes first, so the setting is cleared after the controller's last chance to write
    // it and the next test starts from the default.
    void TearDown() override
    {
        RealServerController::TearDown();
        QSettings().remove("VelkoraKeepAwake");
    }

    WakeLocks &locks() { return app->keepAwake->locks; }
    // A hidden label counts as no text, whatever it still contains. isHidden() looks at the
    // label's own state, so the answer does not depend on its window being shown.
    QString line() const
    {
        return app->keepAwake->line->isHidden() ? QString() : app->keepAwake->line->text();
    }
    // Held and Failed are the two outcomes of asking. Waiting for Held alone would run to the time
    // limit in the cases where no service gives a lock.
    bool settled(WakeNeed need = WakeNeed::Suspend)
    {
        return locks().hold(need) == WakeHold::Held || locks().hold(need) == WakeHold::Failed;
    }

    Desktop desktop;
};

// How the server stops, and which service held its lock: the lock goes every time, logind's
// file descriptor closed.
enum class End { Stop, FromOutside, Crash, Quit };
struct EndCase
{
    // Becomes the last part of the test's name, so it has to be unique in its table and made of
    // letters and digits.
    const char *name;
    End end;
    bool portal;
};

// The fixture already is a googletest Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KeepAwakeEnds : public KeepAwakeServer, public testing::WithParamInterface<EndCase>
{
};

TEST_P(KeepAwakeEnds, TheLockGoesWithTheServer)
{
    const EndCase &c = GetParam();
    if (c.portal)
        desktop.offer(desktop.portal);
    // Offered in the portal cases too; only then does the count of 0 for logind below mean that
    // the portal was preferred.
    desktop.offer(desktop.logind);
    StandIn &holder = c.portal ? desktop.portal : desktop.logind;
    startAndSeeRunning();
    ASSERT_TRUE(waitFor([&] { return holder.held() == 1 && line() == awakeLine; }))
        << "no lock while the server runs";
    EXPECT_EQ(locks().service(WakeNeed::Suspend), holder.kind);
    EXPECT_EQ(desktop.logind.asked, c.portal ? 0 : 1) << "logind asked though the portal answered";
    EXPECT_EQ(line(), awakeLine);
    // The reason names Velkora and the participants; logind's lock blocks sleep.
    const QVariantList call = holder.calls.value(0);
    if (c.portal) {
        // The flags of the portal's Inhibit: 4 is suspend, and the 8 for idle must not be set
        // while no card shows.
        EXPECT_EQ(call.value(1).toUInt(), 4u);
        EXPECT_EQ(qdbus_cast<QVariantMap>(call.value(2)).value("reason").toString(),
                  "Velkora: Deelnemers zijn verbonden met de server");
    } else {
        EXPECT_EQ(call,
                  (QVariantList{"sleep", "Velkora",
                                "Velkora: Deelnemers zijn verbonden met de server", "block"}));
    }

    // Read while the server runs, since the crash case needs its process id.
    const QJsonObject connection =
        VelkoraController::object(data.file("connection.json")).value_or(QJsonObject());
    switch (c.end) {
    case End::Stop:
        app->stopServer();
        break;
    // The stop comes from another process, so the controller has to notice by itself that its
    // server has gone.
    case End::FromOutside: {
        QProcess stop;
        stop.start(QStringLiteral(VELKORA_NODE),
                   {QStringLiteral(VELKORA_BUILD_DIR "/launcher.mjs"), QStringLiteral("--stop")});
        ASSERT_TRUE(stop.waitForFinished(scaled(30000)));
        break;
    }
    // SIGKILL cannot be caught, so the server does nothing on its way out and the release has to
    // come from the controller.
    case End::Crash:
        ASSERT_EQ(::kill(pid_t(connection.value("pid").toInteger()), SIGKILL), 0);
        break;
    // This case returns by itself: keepAwake is deleted here, and the checks after the switch
    // would reach through it.
    case End::Quit:
        app->quit();
        ASSERT_TRUE(waitFor([&] { return app.terminations == 1; }, 30000));
        // The program ends its controller, and with it this, once the event loop ends.
        delete app->keepAwake.data();
        ASSERT_TRUE(waitFor([&] { return holder.held() == 0; })) << "the lock outlived Velkora";
        return;
    }
    ASSERT_TRUE(waitFor([&] { return !app->running && !app->busy; }, 30000));
    ASSERT_TRUE(waitFor([&] { return holder.held() == 0; })) << "the lock outlived the server";
    EXPECT_EQ(locks().hold(WakeNeed::Suspend), WakeHold::NotWanted);
    EXPECT_EQ(line(), QString());
    // Still the one request from the start: neither running nor stopping asked for another lock.
    EXPECT_EQ(holder.asked, 1);
}

// The names give tests such as Table/KeepAwakeEnds.TheLockGoesWithTheServer/CrashPortal, which can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, KeepAwakeEnds,
                         testing::Values(EndCase{"StopLogind", End::Stop, false},
                                         EndCase{"StopPortal", End::Stop, true},
                                         EndCase{"FromOutsideLogind", End::FromOutside, false},
                                         EndCase{"CrashLogind", End::Crash, false},
                                         EndCase{"CrashPortal", End::Crash, true},
                                         EndCase{"QuitLogind", End::Quit, false},
                                         EndCase{"QuitPortal", End::Quit, true}),
                         [](const auto &param) { return std::string(param.param.name); });

// Which services there are and how they answer: who holds the lock, and what the window says.
struct ServiceCase
{
    const char *name;
    std::optional<Answer> portal; // nothing: no portal on the bus
    std::optional<Answer> logind;
    // Nothing here means that nobody gives a lock: the hold is then Failed and the window shows
    // the warning.
    std::optional<WakeService> holder;
    // The locks left once late and second answers have been dealt with, not the number given out.
    int portalHeldAtEnd;
    int logindHeldAtEnd;
};

class KeepAwakeServices : public KeepAwakeServer, public testing::WithParamInterface<ServiceCase>
{
};

TEST_P(KeepAwakeServices, WhoHoldsTheLock)
{
    const ServiceCase &c = GetParam();
    // The limit has to stay below the delay of a late answer, 1500 against 2500, or Late would
    // behave like Lock.
    useBuses(*app.controller, desktop, 1500);
    // A late answer comes after the limit.
    desktop.portal.lateMs = desktop.logind.lateMs = scaled(2500);
    if (c.portal) {
        desktop.portal.answer = *c.portal;
        desktop.offer(desktop.portal);
    }
    if (c.logind) {
        desktop.logind.answer = *c.logind;
        desktop.offer(desktop.logind);
    }
    startAndSeeRunning();
    ASSERT_TRUE(waitFor([&] { return settled(); }, 15000));
    EXPECT_EQ(locks().service(WakeNeed::Suspend), c.holder);
    EXPECT_EQ(locks().hold(WakeNeed::Suspend), c.holder ? WakeHold::Held : WakeHold::Failed);
    EXPECT_EQ(line(), c.holder ? awakeLine : warningLine);
    // A late answer still comes, and its lock is given back at once, as is a second answer;
    // nothing more is asked.
    StandIn *late = c.portal == Answer::Late   ? &desktop.portal
                    : c.logind == Answer::Late ? &desktop.logind
                                               : nullptr;
    // Before the late answer the counts can already be the expected ones, so the check below would
    // pass without having seen it. Waiting for its lock to be made rules that out.
    if (late) {
        ASSERT_TRUE(
            waitFor([&] { return late->handles.size() + late->readEnds.size() >= 1; }, 15000))
            << "the late answer never came";
    }
    // Waited for, as a surplus lock counts until its release has come through: with Twice the
    // number goes from 2 to 1.
    EXPECT_TRUE(waitFor([&] {
        return desktop.portal.held() == c.portalHeldAtEnd &&
               desktop.logind.held() == c.logindHeldAtEnd;
    })) << "portal "
        << desktop.portal.held() << ", logind " << desktop.logind.held();
    // Asked again after the late answer: a lock that comes after the limit must not change who
    // holds it.
    EXPECT_EQ(locks().service(WakeNeed::Suspend), c.holder);
    // At most one, not exactly one, because a service that is not offered or not needed is asked 0
    // times.
    EXPECT_LE(desktop.portal.asked, 1);
    EXPECT_LE(desktop.logind.asked, 1);
    app->stopServer();
    ASSERT_TRUE(waitFor([&] { return !app->running && !app->busy; }, 30000));
    EXPECT_TRUE(waitFor([&] { return desktop.portal.held() + desktop.logind.held() == 0; }));
    EXPECT_EQ(line(), QString());
}

// LatePortalLogind, before scaling: at 1500 ms the portal's limit is over and logind gives the
// lock; at 2500 ms the portal's answer makes a handle that has to be closed again. That leaves 0
// for the portal and 1 for logind.
INSTANTIATE_TEST_SUITE_P(
    Table, KeepAwakeServices,
    testing::Values(
        ServiceCase{"NoPortalLogind", std::nullopt, Answer::Lock, WakeService::Logind, 0, 1},
        ServiceCase{"NothingAtAll", std::nullopt, std::nullopt, std::nullopt, 0, 0},
        ServiceCase{"PortalRefusesLogind", Answer::Refuse, Answer::Lock, WakeService::Logind, 0, 1},
        ServiceCase{"LogindRefuses", std::nullopt, Answer::Refuse, std::nullopt, 0, 0},
        ServiceCase{"SilentPortalLogind", Answer::Silent, Answer::Lock, WakeService::Logind, 0, 1},
        ServiceCase{"SilentLogind", std::nullopt, Answer::Silent, std::nullopt, 0, 0},
        ServiceCase{"PortalWrongTypeLogind", Answer::WrongType, Answer::Lock, WakeService::Logind,
                    0, 1},
        ServiceCase{"LogindWrongType", std::nullopt, Answer::WrongType, std::nullopt, 0, 0},
        ServiceCase{"LogindAnswersTwice", std::nullopt, Answer::Twice, WakeService::Logind, 0, 1},
        ServiceCase{"LatePortalLogind", Answer::Late, Answer::Lock, WakeService::Logind, 0, 1},
        ServiceCase{"LateLogind", std::nullopt, Answer::Late, std::nullopt, 0, 0}),
    [](const auto &param) { return std::string(param.param.name); });

// The setting off: no lock; turned off while the server runs: the lock goes; on again: back.
TEST_F(KeepAwakeServer, TheSettingTurnsTheLockOffAndOn)
{
    desktop.offer(desktop.logind);
    QAction *setting = app->keepAwake->setting;
    ASSERT_TRUE(setting->isChecked());
    setting->trigger();
    // The fallback is true, so a setting that was not written at all fails here.
    EXPECT_FALSE(QSettings().value("VelkoraKeepAwake", true).toBool());
    startAndSeeRunning();
    poll();
    // The requests are checked and not the locks held, which would miss one taken and given back
    // in between.
    EXPECT_EQ(desktop.logind.asked, 0);
    EXPECT_EQ(line(), QString());

    setting->trigger();
    ASSERT_TRUE(waitFor([&] { return desktop.logind.held() == 1 && line() == awakeLine; }));
    setting->trigger();
    ASSERT_TRUE(waitFor([&] { return desktop.logind.held() == 0; }));
    EXPECT_EQ(line(), QString());
    EXPECT_FALSE(QSettings().value("VelkoraKeepAwake", true).toBool());
    // On again while the server runs: a new lock, one.
    setting->trigger();
    ASSERT_TRUE(waitFor([&] { return desktop.logind.held() == 1 && line() == awakeLine; }));
    // One request for each time the setting and the server were on together; the trigger before
    // the start and the ones that turned it off added none.
    EXPECT_EQ(desktop.logind.asked, 2);
}

// The join card full screen also keeps the screen from blanking, and only while it shows.
struct CardCase
{
    const char *name;
    // The portal in these cases keeps its default answer and gives the lock each time.
    bool portal;
    std::optional<Answer> screenSaver; // nothing: no screen saver on the bus
    std::optional<WakeService> holder; // X11 is not there offscreen
};

// Shares one Desktop between the two needs: Suspend for the running server and Idle for the card.
class KeepAwakeCard : public OneNetworkController, public testing::WithParamInterface<CardCase>
{
  protected:
    void SetUp() override
    {
        QSettings().remove("VelkoraKeepAwake");
        ASSERT_FALSE(desktop.session.address.isEmpty()) << "dbus-daemon is missing";
        OneNetworkController::SetUp();
        // The base can skip or fail, and a return there does not end this function; without this
        // check the next line could reach for a controller that was not made.
        if (IsSkipped() || HasFatalFailure())
            return;
        useBuses(*app.controller, desktop);
    }

    Desktop desktop;
};

TEST_P(KeepAwakeCard, TheScreenStaysOnWhileTheCardShows)
{
    const CardCase &c = GetParam();
    if (c.portal)
        desktop.offer(desktop.portal);
    if (c.screenSaver) {
        desktop.screenSaver.answer = *c.screenSaver;
        desktop.offer(desktop.screenSaver);
    }
    // With logind there the server's lock is held in each case, so only the screen's lock varies
    // with the table.
    desktop.offer(desktop.logind);
    WakeLocks &locks = app->keepAwake->locks;
    showRunningOnNetworks("http://127.0.0.1:4100/join", {{"port", 4100}});
    ASSERT_TRUE(waitFor([&] { return locks.hold(WakeNeed::Suspend) == WakeHold::Held; }));
    EXPECT_EQ(locks.hold(WakeNeed::Idle), WakeHold::NotWanted);
    app->shareInterface->setCurrentIndex(0);
    app->changeShareInterface();
    app->showQrCode();
    ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());
    EXPECT_EQ(locks.hold(WakeNeed::Idle), WakeHold::NotWanted) << "the small window is no card";

    app->toggleQrFullScreen();
    ASSERT_TRUE(app->qrCard);
    ASSERT_TRUE(waitFor([&] {
        return locks.hold(WakeNeed::Idle) == WakeHold::Held ||
               locks.hold(WakeNeed::Idle) == WakeHold::Failed;
    }));
    EXPECT_EQ(locks.service(WakeNeed::Idle), c.holder);
    // One line speaks for both needs: in ScreenSaverRefuses logind holds the server's lock and
    // still the warning shows.
    const QString line = app->keepAwake->line->text();
    EXPECT_EQ(line, c.holder ? awakeLine : warningLine);
    // The portal gives a lock for each need, the server's and the screen's, so two handles are
    // open while the card shows.
    const int portalLocks = c.portal ? 2 : 0;
    const int screenSaverLocks = c.holder == WakeService::ScreenSaver ? 1 : 0;
    EXPECT_TRUE(waitFor([&] {
        return desktop.portal.held() == portalLocks &&
               desktop.screenSaver.held() == screenSaverLocks;
    }));
    if (c.portal) {
        // The second Inhibit is the card's, and its argument 1 holds the flags.
        EXPECT_EQ(desktop.portal.calls.value(1).value(1).toUInt(), 8u) << "not the idle flag";
    }

    // Back to the small window: the screen's lock goes, the server's stays.
    app->toggleQrFullScreen();
    EXPECT_TRUE(waitFor([&] {
        return desktop.portal.held() == (c.portal ? 1 : 0) && desktop.screenSaver.held() == 0;
    }));
    EXPECT_EQ(locks.hold(WakeNeed::Idle), WakeHold::NotWanted);
    EXPECT_EQ(locks.hold(WakeNeed::Suspend), WakeHold::Held);
    // The warning of the cases without a holder goes too, since the screen's lock is no longer
    // wanted.
    EXPECT_EQ(app->keepAwake->line->text(), awakeLine);

    // Full screen again, then the window closed: gone again, one lock at a time.
    app->toggleQrFullScreen();
    ASSERT_TRUE(waitFor([&] {
        return locks.hold(WakeNeed::Idle) == WakeHold::Held ||
               locks.hold(WakeNeed::Idle) == WakeHold::Failed;
    }));
    EXPECT_LE(desktop.screenSaver.held(), 1);
    // Closed straight from full screen, so the release cannot lean on the way back to the small
    // window that was tried above.
    app->qrWindow->close();
    EXPECT_TRUE(waitFor([&] {
        return locks.hold(WakeNeed::Idle) == WakeHold::NotWanted &&
               desktop.portal.held() == (c.portal ? 1 : 0) && desktop.screenSaver.held() == 0;
    }));
}

// In NothingForTheScreen logind is on the bus and the screen's lock still fails: logind is not
// taken as a stand-by for it.
INSTANTIATE_TEST_SUITE_P(
    Table, KeepAwakeCard,
    testing::Values(CardCase{"PortalIdleFlag", true, Answer::Lock, WakeService::Portal},
                    CardCase{"NoPortalScreenSaver", false, Answer::Lock, WakeService::ScreenSaver},
                    CardCase{"ScreenSaverRefuses", false, Answer::Refuse, std::nullopt},
                    CardCase{"CookieOfTheWrongType", false, Answer::WrongType, std::nullopt},
                    CardCase{"NothingForTheScreen", false, std::nullopt, std::nullopt}),
    [](const auto &param) { return std::string(param.param.name); });

// A held lock whose service leaves the bus is lost: the next service is asked, and without one
// the window warns. A Response from another name changes nothing; the portal's own ends it.
TEST_F(KeepAwakeServer, AServiceThatLeavesOrEndsTheLock)
{
    desktop.offer(desktop.portal);
    desktop.offer(desktop.logind);
    startAndSeeRunning();
    ASSERT_TRUE(waitFor([&] { return desktop.portal.held() == 1; }));
    const QString handle = desktop.portal.handles.value(0);

    // The connection decides the sender; the path, interface and arguments stay the same, so the
    // two uses differ in nothing but who speaks.
    const auto response = [&](QDBusConnection bus) {
        QDBusMessage signal =
            QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request", "Response");
        signal << uint(2) << QVariantMap();
        ASSERT_TRUE(bus.send(signal));
    };
    // Another name, and the portal's name with a wrong type: nothing changes.
    QDBusConnection other =
        QDBusConnection::connectToBus(desktop.session.address, "wake-other-sender");
    response(other);
    QDBusMessage wrong =
        QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request", "Response");
    // The right sender this time, but one text where a number and a map belong.
    wrong << QString("two");
    desktop.sessionSide.send(wrong);
    poll();
    poll();
    EXPECT_EQ(locks().service(WakeNeed::Suspend), WakeService::Portal);
    // No request to logind shows that the lock was not even dropped and taken anew.
    EXPECT_EQ(desktop.logind.asked, 0);

    // The portal's own Response ends it: logind takes over.
    response(desktop.sessionSide);
    ASSERT_TRUE(waitFor([&] {
        return desktop.logind.held() == 1 && locks().hold(WakeNeed::Suspend) == WakeHold::Held;
    }));
    EXPECT_EQ(locks().service(WakeNeed::Suspend), WakeService::Logind);
    EXPECT_EQ(line(), awakeLine);

    // logind leaves: nothing is left, and the window says so.
    desktop.withdraw(desktop.logind);
    // Failed is expected although the portal's name is still on the bus: it ended its lock earlier
    // and does not take over again here.
    ASSERT_TRUE(waitFor([&] { return locks().hold(WakeNeed::Suspend) == WakeHold::Failed; }));
    // Giving up the name closes no pipe, so this 0 means that the controller closed its own
    // descriptor.
    EXPECT_EQ(desktop.logind.held(), 0);
    EXPECT_EQ(line(), warningLine);
}

// Velkora killed while it holds logind's lock: the descriptor closes with the process.
TEST(KeepAwakeProgram, KilledVelkoraLeavesNoLock)
{
    // There is no controller in this process; the program started below finds these buses through
    // its environment.
    Desktop desktop;
    ASSERT_FALSE(desktop.system.address.isEmpty()) << "dbus-daemon is missing";
    desktop.offer(desktop.logind);
    QTemporaryDir home;
    QDir(home.path()).mkpath("runtime");
    // The runtime directory is meant to be accessible to its owner alone, and Qt objects to other
    // permissions.
    QFile::setPermissions(home.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto [participants, administration] = twoFreePorts();
    {
        // The block closes both files at its end, so their contents are on disk before the program
        // starts and reads them.
        QDir(home.path()).mkpath("velkora");
        QFile config(home.filePath("velkora/server-config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(QJsonObject{{"port", participants},
                                               {"adminPort", administration},
                                               {"host", "127.0.0.1"}})
                         .toJson());
        QDir(home.path()).mkpath("config/Velkora");
        QFile settings(home.filePath("config/Velkora/Velkora.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // Makes the program start its server without a click, and the running server is what makes
        // it ask for the lock.
        settings.write("[General]\nVelkoraStartServer=true\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("VELKORA_DATA_DIR", home.filePath("velkora"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The D-Bus library takes the addresses of both buses from these variables, which keeps the
    // program off the desktop's real services.
    env.insert("DBUS_SESSION_BUS_ADDRESS", desktop.session.address);
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", desktop.system.address);
    QProcess velkora;
    velkora.setProcessEnvironment(env);
    velkora.setProcessChannelMode(QProcess::ForwardedChannels);
    velkora.start(QStringLiteral(VELKORA_PROGRAM), {});
    ASSERT_TRUE(velkora.waitForStarted(10000));
    // Kept and asserted only after the clean-up: an assertion here would leave the program and its
    // server running.
    const bool locked = waitFor([&] { return desktop.logind.held() == 1; }, 40000);
    ::kill(pid_t(velkora.processId()), SIGKILL);
    velkora.waitForFinished(scaled(10000));
    // The server it started stays: stopped here.
    QProcess stop;
    QProcessEnvironment stopEnv = QProcessEnvironment::systemEnvironment();
    // The same data directory as the program had, so that the stop is meant for this server.
    stopEnv.insert("VELKORA_DATA_DIR", home.filePath("velkora"));
    stop.setProcessEnvironment(stopEnv);
    stop.start(QStringLiteral(VELKORA_NODE),
               {QStringLiteral(VELKORA_BUILD_DIR "/launcher.mjs"), QStringLiteral("--stop")});
    stop.waitForFinished(scaled(30000));
    ASSERT_TRUE(locked) << "Velkora took no lock for its server";
    EXPECT_TRUE(waitFor([&] { return desktop.logind.held() == 0; }))
        << "logind's descriptor stayed open after Velkora was killed";
}

// Where no desktop service answers, the X server's own screen saver is held off while the card
// shows, and comes back once the lock is given back.
TEST(KeepAwakeX11, TheXServersScreenSaverWaitsWhileTheLockIsHeld)
{
    // A bus with no services on it, so that neither the portal nor the screen saver service can
    // answer first.
    PrivateBus empty;
    ASSERT_FALSE(empty.address.isEmpty()) << "dbus-daemon is missing";
    QProcess xvfb;
    // With -displayfd the server picks a free display number and writes it to descriptor 1, its
    // standard output, once it is ready; no number has to be guessed.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted(scaled(10000)))
        GTEST_SKIP() << "no Xvfb (scripts/deps.sh --tests installs it)";
    ASSERT_TRUE(waitFor(
        [&] {
            xvfb.waitForReadyRead(20);
            // Also ends when Xvfb has stopped, so a failed start does not use up the whole time.
            return xvfb.canReadLine() || xvfb.state() != QProcess::Running;
        },
        30000));
    // The line "99" becomes ":99", the form DISPLAY takes.
    const QString display = ":" + QString::fromLatin1(xvfb.readLine().trimmed());
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    probe.setProcessEnvironment(env);
    // Standard output carries the answers, so only the errors are passed through.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(VELKORA_WAKE_PROBE), {empty.address});
    ASSERT_TRUE(probe.waitForStarted(scaled(10000)));
    // One line out, one line back. An empty question sends nothing and reads the line the probe
    // writes by itself at its start. If the probe stops or stays silent the result is empty, so
    // the comparison fails and nothing hangs.
    const auto answer = [&](const QByteArray &question) {
        if (!question.isEmpty())
            probe.write(question + "\n");
        if (!waitFor([&] { return probe.canReadLine() || probe.state() != QProcess::Running; }))
            return QByteArray();
        return probe.readLine().trimmed();
    };
    EXPECT_EQ(answer({}), "held " + QByteArray::number(int(WakeService::X11)));
    // Well past the saver's second of idle time: still off.
    QTest::qWait(scaled(2000));
    EXPECT_EQ(answer("saver"), "saver off");
    EXPECT_EQ(answer("release"), "released");
    // Asked again and again, since the saver needs not be back at the moment of the release.
    EXPECT_TRUE(waitFor([&] { return answer("saver") == "saver on"; }, 5000))
        << "the screen saver stayed held off after the release";
    // The end of its input is the probe's cue to stop; if it is still there after the limit it is
    // killed, so that the X server is ended after its client.
    probe.closeWriteChannel();
    if (!probe.waitForFinished(scaled(5000)))
        probe.kill();
    xvfb.terminate();
    xvfb.waitForFinished(scaled(5000));
}

} // namespace
