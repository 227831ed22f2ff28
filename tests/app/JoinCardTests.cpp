// The join card: the QR window in full screen on the screen VELKORA_TEST_SCREEN names, read back
// as a phone would, and its Wi-Fi line from a stand-in NetworkManager on a private bus.
#include "LaunchedController.h"
#include "QrDecoder.h"
#include "network/JoinCard.h"
#include "network/QrCode.h"
#include "platform/WifiNetworkName.h"
#include "ui/LinkLabel.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

TEST(JoinCardText, TheWifiNameIsShownAsPlainText)
{
    struct Case
    {
        const char *what;
        // Bytes and not text: an SSID has no fixed encoding, so invalid UTF-8 has to be possible.
        QByteArray ssid;
        // std::nullopt means that there is no name to show at all.
        std::optional<QString> shown;
    };
    // Control characters move to the matching symbol at U+2400: a line feed, 0x0A, becomes U+240A,
    // while 0x7F becomes U+2421. Bytes that are not UTF-8 become U+FFFD. The length of 8 is given
    // because the text contains a null byte. Some literals are split because a hex escape takes in
    // all hex digits that follow: "\x85b" would be read as one escape.
    const Case cases[] = {
        {"a plain name", "Zaal 2", QString("Zaal 2")},
        {"UTF-8", "Café Noël", QString("Café Noël")},
        {"markup stays text", "<b>Gasten</b>", QString("<b>Gasten</b>")},
        {"invalid bytes replaced", "Zaal\xff\xfe", QString("Zaal\uFFFD\uFFFD")},
        {"a cut sequence replaced", "Zaal\xc3", QString("Zaal\uFFFD")},
        {"control characters made visible", QByteArray("a\nb\tc\0d\x7f", 8),
         QString("a\u240Ab\u2409c\u2400d\u2421")},
        {"a C1 control replaced",
         "a\xc2\x85"
         "b",
         QString("a\uFFFDb")},
        {"a right-to-left override replaced",
         "abc\xe2\x80\xae"
         "fdp.exe",
         QString("abc\uFFFDfdp.exe")},
        {"a line separator replaced",
         "a\xe2\x80\xa8"
         "b",
         QString("a\uFFFDb")},
        {"32 bytes: the longest SSID", QByteArray(32, 'x'), QString(32, 'x')},
        {"33 bytes: no SSID", QByteArray(33, 'x'), std::nullopt},
        {"empty: no name", QByteArray(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ssidText(c.ssid), c.shown) << c.what;
}

TEST(JoinCardText, TheCodeScaleIsAWholeNumberThatFits)
{
    // The scale is rounded down: 561 / 33 is exactly 17, while 560 / 33 is 16.97 and gives 16.
    EXPECT_EQ(codeScale(33, 561), 17);
    EXPECT_EQ(codeScale(33, 560), 16);
    // Never below 1: 100 / 185 would round down to 0 and leave no picture. No modules, which would
    // divide by zero, and negative room give 1 as well.
    EXPECT_EQ(codeScale(185, 100), 1);
    EXPECT_EQ(codeScale(0, 100), 1);
    EXPECT_EQ(codeScale(33, -5), 1);
}

// A dbus-daemon of the test's own; its address goes to the controller, never to the system.
class PrivateBus
{
  public:
    // On failure the constructor returns with an empty address; the fixture checks for that, since
    // a constructor cannot use ASSERT.
    PrivateBus()
    {
        QFile configuration(folder.filePath("bus.conf"));
        const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                "Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                "<busconfig><type>session</type><listen>unix:dir=" +
                                folder.path().toUtf8() +
                                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                "<allow own=\"*\"/></policy></busconfig>";
        if (!configuration.open(QIODevice::WriteOnly) || configuration.write(text) != text.size())
            return;
        // Closing writes out the buffered text before the daemon reads the file.
        configuration.close();
        // --nofork keeps the daemon the direct child of this process, so the destructor can stop
        // it. --print-address=1 writes the address to standard output, where it is read below.
        daemon.start("dbus-daemon", {"--nofork", "--config-file=" + configuration.fileName(),
                                     "--print-address=1"});
        // Waits for a complete line, so that the address is not read half-way.
        if (daemon.waitForStarted(scaled(10000)) &&
            waitFor([&] { return daemon.canReadLine(); }, 10000))
            address = QString::fromUtf8(daemon.readLine().trimmed());
    }

    ~PrivateBus()
    {
        // Asks first and kills only after the time limit. The last wait lets the process end
        // before its QProcess is destroyed.
        daemon.terminate();
        if (!daemon.waitForFinished(scaled(5000)))
            daemon.kill();
        daemon.waitForFinished(scaled(5000));
    }

    // Declared before the daemon and therefore destroyed after it: the folder with the socket and
    // configuration outlives the process that uses them.
    QTemporaryDir folder;
    QProcess daemon;
    QString address;
};

// NetworkManager as far as the join card asks it: the device of an interface, a Wi-Fi device's
// active access point and that access point's SSID. A silent one never answers.
class StandInManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")

  public:
    bool silent = false;
    bool wired = false;
    // The interface names in the order they were asked, so a test can check both the name and that
    // there was just one question.
    QStringList askedFor;

  public slots:
    // Exported as a D-Bus method under this very name, so the spelling is part of the protocol.
    QDBusObjectPath GetDeviceByIpIface(const QString &name)
    {
        askedFor << name;
        if (silent) {
            // Tells Qt to send no reply when the slot returns, so the empty path is not delivered.
            // No reply follows later either, and the caller is left to its own time limit.
            setDelayedReply(true);
            return {};
        }
        return QDBusObjectPath(wired ? "/org/freedesktop/NetworkManager/Devices/4"
                                     : "/org/freedesktop/NetworkManager/Devices/3");
    }
};

class StandInWifiDevice : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device.Wireless")
    Q_PROPERTY(QDBusObjectPath ActiveAccessPoint READ activeAccessPoint)

  public:
    QDBusObjectPath activeAccessPoint() const
    {
        // Must be the path under which serveNetworkManager() registers the access point.
        return QDBusObjectPath("/org/freedesktop/NetworkManager/AccessPoint/7");
    }
};

// Lacks the Wireless interface, so a question for its ActiveAccessPoint gets an error instead of a
// path.
class StandInWiredDevice : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device.Wired")
    Q_PROPERTY(uint Speed READ speed)

  public:
    uint speed() const { return 1000; }
};

class StandInAccessPoint : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.AccessPoint")
    Q_PROPERTY(QByteArray Ssid READ ssid)

  public:
    QByteArray ssid() const { return name; }
    // Read afresh for each question, so a test can change the name between two visits to full
    // screen.
    QByteArray name;
};

class JoinCard : public OneNetworkController
{
  protected:
    void SetUp() override
    {
        OneNetworkController::SetUp();
        // A skip or a fatal failure in the base set-up only leaves that function. Without this
        // check the lines below would go on with an app that is not ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon is missing";
        // Set before a test enters full screen, so the question goes to the private bus and not to
        // the system's.
        app->networkManagerBus = bus.address;
        // The stand-in answers at once, but on a loaded machine the three round trips through
        // the bus can take seconds; the real limit is for the test of a silent one.
        app->wifiAnswerLimit = std::chrono::milliseconds(scaled(10000));
        // The name holds markup on purpose: the title test expects the tags to appear as text.
        showRunningOnNetworks("http://127.0.0.1:4100/join",
                              {{"production", QJsonObject{{"name", "<b>Zomerconcert</b>"}}}});
        app->shareInterface->setCurrentIndex(0);
        // Called directly, so that the link follows the new index without depending on a signal
        // from the combo box.
        app->changeShareInterface();
        app->showQrCode();
        ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());
    }

    void TearDown() override
    {
        // Tests that never called serveNetworkManager() have no connection to release.
        if (standIn.isConnected())
            standIn.unregisterService("org.freedesktop.NetworkManager");
        // Qt keeps connections by name. One left behind would be handed to the next test under the
        // same name, although that test has a bus of its own.
        QDBusConnection::disconnectFromBus("nm-stand-in");
        OneNetworkController::TearDown();
    }

    // Puts the stand-in NetworkManager on the private bus.
    void serveNetworkManager()
    {
        standIn = QDBusConnection::connectToBus(bus.address, "nm-stand-in");
        ASSERT_TRUE(standIn.isConnected());
        // The objects come first and the service name last: once NetworkManager can be found on
        // the bus, everything it refers to is already there.
        ASSERT_TRUE(standIn.registerObject("/org/freedesktop/NetworkManager", &manager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(standIn.registerObject("/org/freedesktop/NetworkManager/Devices/3", &wifi,
                                           QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(standIn.registerObject("/org/freedesktop/NetworkManager/Devices/4", &wire,
                                           QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(standIn.registerObject("/org/freedesktop/NetworkManager/AccessPoint/7",
                                           &accessPoint, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(standIn.registerService("org.freedesktop.NetworkManager"));
    }

    // Enters full screen and waits for NetworkManager's answer, or for the lack of one.
    void enterFullScreenAndHearTheWifi()
    {
        // Taken before the click, so that a second visit to full screen waits for its own answer
        // and not for the earlier one.
        const quint64 answered = app->qrWifiAnswers;
        app->qrFullScreen->click();
        ASSERT_TRUE(app->qrWindow->isFullScreen());
        // The question does not hold the window up: it is answered later.
        EXPECT_EQ(app->qrWifiAnswers, answered);
        // Hidden until the answer is in, also when an earlier visit had shown a name.
        EXPECT_FALSE(app->qrWifi->isVisible());
        // The counter also goes up when the question fails or runs out of time, so this wait works
        // for a silent or absent manager too.
        ASSERT_TRUE(waitFor([&] { return app->qrWifiAnswers > answered; }, 15000));
    }

    QString chosenInterface() const
    {
        // The entries of the combo box and shareEndpoints share one order, so the index of the one
        // selects from the other.
        return app->shareEndpoints.value(app->shareInterface->currentIndex()).name;
    }

    PrivateBus bus;
    // Starts as a connection to nothing, so isConnected() stays false until serveNetworkManager()
    // has run.
    QDBusConnection standIn{QString()};
    StandInManager manager;
    StandInWifiDevice wifi;
    StandInWiredDevice wire;
    StandInAccessPoint accessPoint;
};

TEST_F(JoinCard, FillsTheScreenWithTheCodeOfTheChosenLink)
{
    const QString shown = app->link->text();
    ASSERT_TRUE(shown.startsWith("http://")) << qPrintable(shown);
    // A code for localhost would lead a phone to itself, so the test needs an entry with a network
    // address.
    ASSERT_NE(app->shareEndpoints.value(app->shareInterface->currentIndex()).address, "localhost");
    EXPECT_EQ(app->qrFullScreen->text(), "Volledig scherm");
    EXPECT_TRUE(app->qrFullScreen->isVisible());
    EXPECT_FALSE(app->qrTitle->isVisible());

    QScreen *screen = app->qrWindow->screen();
    const QSize screenSize = screen->geometry().size();
    app->qrFullScreen->click();
    ASSERT_TRUE(app->qrWindow->isFullScreen());
    // The window system may apply the new size later than isFullScreen() reports it, hence the
    // wait.
    ASSERT_TRUE(waitFor([&] { return app->qrWindow->geometry() == screen->geometry(); }))
        << "the window does not fill its screen";
    EXPECT_FALSE(app->qrFullScreen->isVisible());

    // The code: as large as fits, at least 60 % of the shorter side, whole pixels a module, the
    // quiet zone kept, black on white.
    const std::optional<QrCode> code = qrCode(shown.toUtf8());
    ASSERT_TRUE(code);
    // The quiet zone counts on both sides: a code of 25 modules with a zone of 4 would be 33
    // modules wide.
    const int modules = code->size + 2 * qrQuietZone;
    const QImage image = app->qrCodeView->pixmap().toImage();
    ASSERT_EQ(image.width(), image.height());
    EXPECT_EQ(image.width() % modules, 0) << image.width() << " for " << modules << " modules";
    EXPECT_GE(image.width(), 0.6 * std::min(screenSize.width(), screenSize.height()))
        << image.width() << " on " << screenSize.width() << "x" << screenSize.height();
    const int scale = image.width() / modules;
    // Checks the four borders in one pass: i runs along a side and edge counts inwards from it, in
    // pixels. The mask drops the alpha byte, so only the colour is compared.
    for (int i = 0; i < image.width(); ++i)
        for (int edge = 0; edge < qrQuietZone * scale; ++edge) {
            ASSERT_EQ(image.pixel(i, edge) & 0xFFFFFF, 0xFFFFFFu);
            ASSERT_EQ(image.pixel(edge, i) & 0xFFFFFF, 0xFFFFFFu);
            ASSERT_EQ(image.pixel(i, image.height() - 1 - edge) & 0xFFFFFF, 0xFFFFFFu);
            ASSERT_EQ(image.pixel(image.width() - 1 - edge, i) & 0xFFFFFF, 0xFFFFFFu);
        }
    // One step larger would not fit beside the texts.
    const QRect codeArea(app->qrCodeView->mapTo(app->qrWindow, QPoint()), image.size());
    EXPECT_TRUE(app->qrWindow->rect().contains(codeArea));

    // The whole card as a phone sees it on the screen: the code reads back to the link.
    const QImage card = app->qrWindow->grab().toImage();
    // A grab is measured in device pixels and the screen geometry in logical ones, so they agree
    // when the screen is not scaled.
    EXPECT_EQ(card.size(), screenSize);
    // Comparing the whole list also proves that the card holds just this one code.
    EXPECT_EQ(decodeQrCodes(card), QByteArrayList{shown.toUtf8()});

    // The production name above, as plain text; the link in large type below; all on screen.
    EXPECT_TRUE(app->qrTitle->isVisible());
    EXPECT_EQ(app->qrTitle->text(), "<b>Zomerconcert</b>");
    EXPECT_EQ(app->qrTitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(app->qrLink->text(), shown);
    EXPECT_TRUE(app->qrLink->isVisible());
    EXPECT_GE(app->qrLink->font().pixelSize(), 24);
    // mapTo() moves the label's corner into the window's coordinates; only then can the areas of
    // different widgets be compared.
    const QRect title(app->qrTitle->mapTo(app->qrWindow, QPoint()), app->qrTitle->size());
    const QRect linkArea(app->qrLink->mapTo(app->qrWindow, QPoint()), app->qrLink->size());
    EXPECT_LE(title.bottom(), codeArea.top());
    EXPECT_GE(linkArea.top(), codeArea.bottom());
    EXPECT_TRUE(app->qrWindow->rect().contains(title));
    EXPECT_TRUE(app->qrWindow->rect().contains(linkArea));
    // The link must stay unbroken on one line, however large its type.
    EXPECT_EQ(app->qrLink->lineCount(), 1);

    // Another choice: the card follows it.
    app->shareInterface->setCurrentIndex(int(app->shareEndpoints.size()) - 2);
    app->changeShareInterface();
    EXPECT_EQ(decodeQrCodes(app->qrWindow->grab().toImage()),
              QByteArrayList{app->link->text().toUtf8()});

    // F11 leaves full screen, and comes back; Escape leaves it, and closes the small window.
    QTest::keyClick(app->qrWindow, Qt::Key_F11);
    EXPECT_FALSE(app->qrWindow->isFullScreen());
    EXPECT_TRUE(app->qrFullScreen->isVisible());
    EXPECT_FALSE(app->qrTitle->isVisible());
    // Back in the small window the code must shrink as well; 60 % of the screen's height is more
    // than it may take.
    EXPECT_LT(app->qrCodeView->pixmap().width(), 0.6 * screenSize.height());
    EXPECT_EQ(decodeQrCodes(app->qrWindow->grab().toImage()),
              QByteArrayList{app->link->text().toUtf8()});
    QTest::keyClick(app->qrWindow, Qt::Key_F11);
    EXPECT_TRUE(app->qrWindow->isFullScreen());
    QTest::keyClick(app->qrWindow, Qt::Key_Escape);
    EXPECT_FALSE(app->qrWindow->isFullScreen());
    EXPECT_TRUE(app->qrWindow->isVisible());
    QTest::keyClick(app->qrWindow, Qt::Key_Escape);
    EXPECT_FALSE(app->qrWindow->isVisible());
}

TEST_F(JoinCard, NetworkManagerGivesTheWifiLine)
{
    // The last two bytes are a control character and an invalid byte. They come out as U+2401 and
    // U+FFFD after "Zaal 2".
    accessPoint.name = QByteArray("Zaal 2\x01\xff");
    serveNetworkManager();
    enterFullScreenAndHearTheWifi();
    EXPECT_EQ(manager.askedFor, QStringList{chosenInterface()});
    EXPECT_TRUE(app->qrWifi->isVisible());
    EXPECT_EQ(app->qrWifi->text(), QString("Wifi: Zaal 2\u2401\uFFFD"));
    EXPECT_EQ(app->qrWifi->textFormat(), Qt::PlainText);
    EXPECT_EQ(decodeQrCodes(app->qrWindow->grab().toImage()),
              QByteArrayList{app->link->text().toUtf8()});

    // Longer than an SSID can be: not shown.
    accessPoint.name = QByteArray(33, 'x');
    // Leaves full screen, so that the helper can enter it again and a new question is asked.
    app->toggleQrFullScreen();
    enterFullScreenAndHearTheWifi();
    EXPECT_FALSE(app->qrWifi->isVisible());
}

TEST_F(JoinCard, AWiredInterfaceHasNoWifiLine)
{
    manager.wired = true;
    serveNetworkManager();
    enterFullScreenAndHearTheWifi();
    // Shows that the question was asked, so the missing line is due to the kind of device and not
    // to silence.
    EXPECT_EQ(manager.askedFor, QStringList{chosenInterface()});
    EXPECT_FALSE(app->qrWifi->isVisible());
}

TEST_F(JoinCard, ASilentNetworkManagerGivesNoLineWithinTheLimit)
{
    manager.silent = true;
    // Puts back the real limit in place of the generous one from SetUp(), since the length of the
    // wait is what is tested.
    app->wifiAnswerLimit = WifiNetworkName::answerLimit;
    serveNetworkManager();
    QElapsedTimer waited;
    waited.start();
    enterFullScreenAndHearTheWifi();
    // Ending sooner would mean that something other than the limit ended the wait. The 10 ms allow
    // for a timer that fires slightly early.
    EXPECT_GE(waited.elapsed(), WifiNetworkName::answerLimit.count() - 10);
    EXPECT_EQ(manager.askedFor, QStringList{chosenInterface()});
    EXPECT_FALSE(app->qrWifi->isVisible());
    EXPECT_EQ(decodeQrCodes(app->qrWindow->grab().toImage()),
              QByteArrayList{app->link->text().toUtf8()});
}

TEST_F(JoinCard, NoNetworkManagerNoLine)
{
    // The bus is running but nobody owns the NetworkManager name, so the question fails and still
    // counts as answered.
    enterFullScreenAndHearTheWifi();
    EXPECT_FALSE(app->qrWifi->isVisible());
}

} // namespace

#include "JoinCardTests.moc"
