// The QR code of the participant link: the encoding itself, and the window that shows it, read
// back with a QR decoder.
#include "LaunchedController.h"
#include "QrDecoder.h"
#include "core/network/QrCode.h"
#include "core/network/ShareLinks.h"
#include "platform/NetworkInterfaces.h"
#include "ui/LinkLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

// The code drawn plainly, four pixels a module, for reading back the encoder alone.
QImage drawn(const QrCode &code)
{
    const int modules = code.size + 2 * qrQuietZone;
    QImage image(modules * 4, modules * 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code.size; ++y)
        for (int x = 0; x < code.size; ++x)
            if (code.isDark(x, y))
                painter.fillRect((x + qrQuietZone) * 4, (y + qrQuietZone) * 4, 4, 4, Qt::black);
    return image;
}

TEST(QrCodes, EncodedTextsReadBackExactly)
{
    for (const QByteArray &text : {QByteArray("http://localhost:3210/"),
                                   QByteArray("http://192.168.1.20:3210/join?room=1#top"),
                                   QByteArray("http://[fe80::1]:3210/a%20b?x=1&y=2"),
                                   "http://10.0.0.5:3210/" + QByteArray(600, 'p')}) {
        const std::optional<QrCode> code = qrCode(text);
        ASSERT_TRUE(code) << text.constData();
        EXPECT_GE(code->size, 21);
        EXPECT_EQ((code->size - 17) % 4, 0) << "not a QR code version's size";
        EXPECT_EQ(code->modules.size(), std::size_t(code->size) * code->size);
        EXPECT_EQ(decodeQrCodes(drawn(*code)), QByteArrayList{text});
    }
}

TEST(QrCodes, NothingForAnEmptyOrTooLongText)
{
    EXPECT_FALSE(qrCode(QByteArray()));
    EXPECT_FALSE(qrCode("http://localhost:3210/" + QByteArray(3000, 'a')));
    // The largest code at this correction level holds 2331 bytes.
    EXPECT_TRUE(qrCode(QByteArray(2331, 'a')));
    EXPECT_FALSE(qrCode(QByteArray(2332, 'a')));
}

const QString linkTemplateText = "http://127.0.0.1:4100/join?room=1";
const QList<LocalNetwork> twoNetworks{{"en0", "192.168.1.20"}, {"en7", "10.0.0.5"}};

class QrWindow : public OneNetworkController
{
  protected:
    // Chooses picker item `index` as the user does.
    void choose(int index)
    {
        app->shareInterface->setCurrentIndex(index);
        app->changeShareInterface();
    }

    // What a phone reads from the window as it is drawn now.
    QByteArrayList readWindow() const
    {
        if (!app->qrWindow || !app->qrWindow->isVisible())
            return {};
        return decodeQrCodes(app->qrWindow->grab().toImage());
    }

    // The text the copy button would put on the clipboard.
    QByteArray copied() const
    {
        app->copyLink();
        return QApplication::clipboard()->text().toUtf8();
    }
};

TEST_F(QrWindow, ItsButtonSitsRightAfterTheCopyButton)
{
    EXPECT_EQ(app->qrButton->text(), "Toon QR-code");
    ASSERT_EQ(app->qrButton->parentWidget(), app->copy->parentWidget());
    const QLayout *row = app->copy->parentWidget()->layout();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->indexOf(app->qrButton), row->indexOf(app->copy) + 1);
}

TEST_F(QrWindow, ShowsTheChosenLinkAndFollowsEveryNewChoice)
{
    showRunningOnNetworks(linkTemplateText);
    ASSERT_GE(app->shareEndpoints.size(), 2);
    choose(0);
    ASSERT_TRUE(app->qrButton->isEnabled());
    app->qrButton->click();
    ASSERT_TRUE(app->qrWindow);
    ASSERT_TRUE(waitFor([&] { return app->qrWindow->isVisible(); }));

    // A network of this machine.
    const QByteArray first =
        "http://" + app->shareEndpoints[0].address.toUtf8() + ":4100/join?room=1";
    EXPECT_EQ(readWindow(), QByteArrayList{first});
    EXPECT_EQ(readWindow(), QByteArrayList{copied()});
    EXPECT_EQ(app->qrLink->text(), first);

    // This machine alone (the last item): no phone can open it, so no code, and the button says
    // why.
    const int thisMachine = int(app->shareEndpoints.size()) - 1;
    ASSERT_EQ(app->shareEndpoints[thisMachine].address, "localhost");
    choose(thisMachine);
    const QString why =
        "Telefoons kunnen een link naar deze computer niet openen; kies een netwerk.";
    EXPECT_TRUE(readWindow().isEmpty());
    EXPECT_TRUE(app->qrWindow->isVisible());
    EXPECT_EQ(app->qrNote->text(), why);
    EXPECT_TRUE(app->qrNote->isVisible());
    EXPECT_FALSE(app->qrCodeView->isVisible());
    EXPECT_FALSE(app->qrButton->isEnabled());
    EXPECT_EQ(app->qrButton->toolTip(), why);
    EXPECT_TRUE(app->copy->isEnabled());
    // A poll keeps it so; the window cannot be opened anew on it.
    showRunningOnNetworks(linkTemplateText);
    EXPECT_FALSE(app->qrButton->isEnabled());
    EXPECT_EQ(app->qrNote->text(), why);
    app->qrWindow->close();
    app->showQrCode();
    EXPECT_FALSE(app->qrWindow->isVisible());

    choose(0);
    EXPECT_TRUE(app->qrButton->isEnabled());
    EXPECT_EQ(app->qrButton->toolTip(), QString());
    app->qrButton->click();
    EXPECT_EQ(readWindow(), QByteArrayList{first});

    // The networks of the share-link tests, as the picker offers them when they are there.
    app->shareEndpoints = shareEndpointsFor(QUrl(linkTemplateText), "0.0.0.0", twoNetworks);
    app->shareInterface->clear();
    for (const ShareEndpoint &endpoint : app->shareEndpoints)
        app->shareInterface->addItem(endpoint.name + " · " + endpoint.address);
    choose(1);
    EXPECT_EQ(readWindow(), QByteArrayList{"http://10.0.0.5:4100/join?room=1"});
    EXPECT_EQ(readWindow(), QByteArrayList{copied()});
    choose(0);
    EXPECT_EQ(readWindow(), QByteArrayList{"http://192.168.1.20:4100/join?room=1"});
    EXPECT_EQ(app->qrLink->text(), "http://192.168.1.20:4100/join?room=1");

    // The next poll rebuilds the list from the live networks; the window follows what it chose.
    showRunningOnNetworks(linkTemplateText);
    EXPECT_EQ(readWindow(), QByteArrayList{app->link->text().toUtf8()});
    EXPECT_EQ(readWindow(), QByteArrayList{copied()});
}

TEST_F(QrWindow, IsLargeBlackOnWhiteAndTitledWithTheProduction)
{
    showRunningOnNetworks("http://127.0.0.1:4100/",
                          {{"production", QJsonObject{{"name", "<b>Zomerconcert</b>"}}}});
    choose(0);
    const QByteArray shown = "http://" + app->shareEndpoints[0].address.toUtf8() + ":4100/";
    app->showQrCode();
    ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());
    EXPECT_EQ(app->qrWindow->windowTitle(), "<b>Zomerconcert</b>");

    const QImage code = app->qrCodeView->pixmap().toImage();
    EXPECT_GE(code.width(), 256);
    EXPECT_EQ(code.width(), code.height());
    for (int y = 0; y < code.height(); ++y)
        for (int x = 0; x < code.width(); ++x) {
            const QRgb pixel = code.pixel(x, y) & 0xFFFFFF;
            ASSERT_TRUE(pixel == 0xFFFFFF || pixel == 0) << x << "," << y;
        }
    // The quiet zone: four modules of at least two pixels each, white all round.
    for (int i = 0; i < code.width(); ++i)
        for (int edge = 0; edge < 8; ++edge) {
            ASSERT_EQ(code.pixel(i, edge) & 0xFFFFFF, 0xFFFFFFu);
            ASSERT_EQ(code.pixel(edge, i) & 0xFFFFFF, 0xFFFFFFu);
            ASSERT_EQ(code.pixel(i, code.height() - 1 - edge) & 0xFFFFFF, 0xFFFFFFu);
            ASSERT_EQ(code.pixel(code.width() - 1 - edge, i) & 0xFFFFFF, 0xFFFFFFu);
        }
    EXPECT_EQ(decodeQrCodes(code), QByteArrayList{shown});
    EXPECT_TRUE(app->qrLink->isVisible());
    EXPECT_TRUE(app->qrLink->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(app->qrNote->isVisible());

    // Without a production name, the window's own title; the same window is used again.
    QWidget *first = app->qrWindow;
    showRunningOnNetworks("http://127.0.0.1:4100/");
    app->showQrCode();
    EXPECT_EQ(app->qrWindow, first);
    EXPECT_EQ(app->qrWindow->windowTitle(), "QR-code van de deelnemerslink");
}

// What a screen reader is told: Qt's accessibility layer, which the AT-SPI bridge exports.
TEST_F(QrWindow, ScreenReadersGetEachControlsNameAndRole)
{
    showRunningOnNetworks("http://127.0.0.1:4100/");
    struct Described
    {
        QWidget *widget;
        QString name;
        QAccessible::Role role;
    };
    const Described cases[] = {
        {app->languagePicker, "Taal", QAccessible::ComboBox},
        {app->interface, "Netwerk", QAccessible::ComboBox},
        {app->shareInterface, "Lokale link delen via", QAccessible::ComboBox},
        {app->port, "Deelnemerspoort", QAccessible::EditableText},
        {app->adminPort, "Beheerpoort", QAccessible::EditableText},
        {app->start, "Start server", QAccessible::Button},
        {app->status, app->status->text(), QAccessible::StaticText},
    };
    for (const Described &c : cases) {
        QAccessibleInterface *described = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(described, nullptr) << qPrintable(c.name);
        EXPECT_EQ(described->text(QAccessible::Name), c.name);
        EXPECT_EQ(described->role(), c.role) << qPrintable(c.name);
    }
    // A picker's value is its current item.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(app->languagePicker)->text(QAccessible::Value),
              "Nederlands");
    // A port field is described by what it takes, not by its placeholder.
    for (QLineEdit *field : {app->port.data(), app->adminPort.data()}) {
        app->update(false);
        field->clear();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description),
                  "Een poortnummer van 1024 tot 65535");
    }

    showRunningOnNetworks("http://127.0.0.1:4100/");
    app->showQrCode();
    ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(app->qrCodeView)->text(QAccessible::Name),
              "QR-code van de deelnemerslink");
    // The screen picker is heard with its screen, as every picker is.
    ASSERT_TRUE(app->qrScreenPicker);
    QAccessibleTextInterface *screen =
        QAccessible::queryAccessibleInterface(app->qrScreenPicker)->textInterface();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->text(0, screen->characterCount()), app->qrScreenPicker->currentText());
    const QAccessible::Role windowRole =
        QAccessible::queryAccessibleInterface(app->qrWindow)->role();
    EXPECT_TRUE(windowRole == QAccessible::Window || windowRole == QAccessible::Dialog)
        << "the QR window is reported with role " << int(windowRole);
}

TEST_F(QrWindow, AStopClosesItAndAStoppedServerOpensNone)
{
    showRunningOnNetworks("http://127.0.0.1:4100/");
    choose(0);
    app->qrButton->click();
    ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());

    app->update(false);
    EXPECT_FALSE(app->qrWindow->isVisible());
    EXPECT_FALSE(app->qrButton->isEnabled());
    app->showQrCode();
    EXPECT_FALSE(app->qrWindow->isVisible());

    // Running again, a poll alone does not bring it back.
    showRunningOnNetworks("http://127.0.0.1:4100/");
    EXPECT_FALSE(app->qrWindow->isVisible());
}

TEST_F(QrWindow, SaysSoWhenThereIsNoCodeToShow)
{
    const QString longLink = "http://127.0.0.1:4100/" + QString(3000, 'a');
    showRunningOnNetworks(longLink);
    choose(0);
    app->qrButton->click();
    ASSERT_TRUE(app->qrWindow && app->qrWindow->isVisible());
    EXPECT_EQ(app->qrNote->text(), "Deze link is te lang voor een QR-code.");
    EXPECT_TRUE(app->qrNote->isVisible());
    EXPECT_FALSE(app->qrCodeView->isVisible());
    EXPECT_EQ(app->qrLink->text(), app->link->text());
    EXPECT_TRUE(readWindow().isEmpty());

    // The networks go away while it is open: it says what the link field says.
    showRunning(
        {{"host", "203.0.113.254"}, {"localUrls", QJsonArray{"http://203.0.113.254:4100/"}}});
    EXPECT_TRUE(app->qrWindow->isVisible());
    EXPECT_EQ(app->qrNote->text(), "Geen lokaal netwerkadres beschikbaar.");
    EXPECT_FALSE(app->qrCodeView->isVisible());
    EXPECT_FALSE(app->qrButton->isEnabled());

    // And a link comes back: the code again.
    showRunningOnNetworks("http://127.0.0.1:4100/");
    EXPECT_TRUE(app->qrCodeView->isVisible());
    EXPECT_FALSE(app->qrNote->isVisible());
    EXPECT_EQ(readWindow(), QByteArrayList{app->link->text().toUtf8()});
    EXPECT_NE(app->link->text(), "http://localhost:4100/");
}

} // namespace
