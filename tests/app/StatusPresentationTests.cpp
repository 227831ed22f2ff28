// What the window, the tray item and the status menu show for each state.
#include "LaunchedController.h"
#include "StateRows.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

// Puts the controller into chosen states and checks the texts, colours, enabled flags and icon
// that follow. Through show, a test sets the connection object and the busy and unresponsive
// flags, then calls update, which carries them to the widgets. The polling timer is stopped in
// SetUp, so no periodic poll overwrites what a test has set. Two tables, StateTable and
// InternetTable, run one test body over many rows, and the single tests cover changes from one
// state to the next.
class StatusPresentation : public LaunchedController
{
  protected:
    void SetUp() override
    {
        // The base sets up the controller, so it has to run before the timer can be reached.
        LaunchedController::SetUp();
        // From here on, only the test decides what is shown.
        app->timer->stop();
    }

    QAction *item(VelkoraController::StatusMenuItem named) const
    {
        return app->statusMenuItem(named);
    }

    // The fields are set before update because update presents them. The connection is replaced as
    // a whole: a call without one drops what an earlier call gave.
    void show(bool running, bool busy, const QJsonObject &connection = {},
              bool unresponsive = false)
    {
        app->connection = connection;
        app->busy = busy;
        app->unresponsive = unresponsive;
        app->update(running);
    }
};

class StateTable : public StatusPresentation, public testing::WithParamInterface<StateRow>
{
};

TEST_P(StateTable, TextsColoursAndEnabledFlags)
{
    const StateRow &c = GetParam();
    // Any tone other than green is expected as orange.
    const QColor colour = c.tone == Tone::Green ? Look::green : Look::orange;
    // The connection is empty, so no link template plays a part, and the copy and QR buttons show
    // what the state alone decides.
    show(c.running, c.busy, {}, c.unresponsive);

    EXPECT_EQ(app->running, c.running);
    EXPECT_EQ(app->status->text(), c.status);
    EXPECT_EQ(Look::textColour(app->status), colour);
    EXPECT_EQ(app->statusItemTitle, c.title);
    EXPECT_EQ(app->statusItemTint, colour);
    EXPECT_EQ(app->statusItem->toolTip(), c.toolTip);
    using Item = VelkoraController::StatusMenuItem;
    EXPECT_EQ(item(Item::State)->text(), c.status);
    EXPECT_TRUE(item(Item::State)->isEnabled());

    EXPECT_EQ(app->start->isEnabled(), c.start);
    EXPECT_EQ(app->stop->isEnabled(), c.stop);
    EXPECT_EQ(app->open->isEnabled(), c.open);
    EXPECT_EQ(app->copy->isEnabled(), c.copy);
    EXPECT_EQ(app->qrButton->isEnabled(), c.copy);
    // One flag of the row covers both ports and the interface choice, which must go on and off
    // together.
    EXPECT_EQ(app->port->isEnabled(), c.network);
    EXPECT_EQ(app->adminPort->isEnabled(), c.network);
    EXPECT_EQ(app->interface->isEnabled(), c.network);
    EXPECT_EQ(app->internetButton->isEnabled(), c.internetButton);
    EXPECT_EQ(item(Item::Start)->isEnabled(), c.start);
    EXPECT_EQ(item(Item::Stop)->isEnabled(), c.stop);
    EXPECT_EQ(item(Item::OpenAdmin)->isEnabled(), c.open);
    EXPECT_EQ(item(Item::CopyLink)->isEnabled(), c.copy);
}

INSTANTIATE_TEST_SUITE_P(States, StateTable, testing::ValuesIn(stateRows), stateRowName);

struct InternetCase
{
    const char *name;
    bool running;
    QJsonValue internet; // undefined: no member
    QString line;
    // False stands for the secondary colour, not for any colour but green.
    bool green;
    // An empty text also means that the link label and its copy button are hidden.
    QString link;
};

class InternetTable : public StatusPresentation, public testing::WithParamInterface<InternetCase>
{
};

TEST_P(InternetTable, LineColourLinkAndCopyButton)
{
    const InternetCase &c = GetParam();
    QJsonObject connection;
    // Leaves the member out altogether, so that a missing one is tested apart from one of the
    // wrong type.
    if (!c.internet.isUndefined())
        connection.insert("internet", c.internet);
    show(c.running, false, connection);

    EXPECT_EQ(app->internetState->text(), c.line);
    EXPECT_EQ(Look::textColour(app->internetState), c.green ? Look::green : Look::secondary);
    EXPECT_EQ(app->internetLink->text(), c.link);
    // Checks isHidden and not isVisible: the test does not show the window, and in a window that
    // is not shown isVisible is false for every child.
    EXPECT_EQ(app->internetLink->isHidden(), c.link.isEmpty());
    EXPECT_EQ(app->internetCopy->isHidden(), c.link.isEmpty());
    EXPECT_EQ(app->internetCopy->isEnabled(), c.running && !c.link.isEmpty());
}

const QJsonObject online{{"state", "online"}, {"publicUrl", "https://zomer.example.org"}};

// Only the exact state "online" turns the line green: "Online" is shown as it stands in the
// secondary colour. An internet member that is not an object counts as local only, and a publicUrl
// of 5 gives no link while the state still counts.
INSTANTIATE_TEST_SUITE_P(
    Internet, InternetTable,
    testing::Values(
        InternetCase{"stoppedEvenWhenOnline", false, online, "Internet: server gestopt", false, ""},
        InternetCase{"runningWithoutInternet", true, QJsonValue(QJsonValue::Undefined),
                     "Internet: alleen lokaal", false, ""},
        InternetCase{"internetNotAnObject", true, "online", "Internet: alleen lokaal", false, ""},
        InternetCase{"local", true, QJsonObject{{"state", "local"}}, "Internet: alleen lokaal",
                     false, ""},
        InternetCase{"connectingWithLink", true,
                     QJsonObject{{"state", "connecting"}, {"publicUrl", "https://a.example"}},
                     "Internet: verbinden…", false, "https://a.example"},
        InternetCase{"online", true, online, "Internet: online", true, "https://zomer.example.org"},
        InternetCase{"onlineInOtherCaseIsNotGreen", true, QJsonObject{{"state", "Online"}},
                     "Internet: Online", false, ""},
        InternetCase{"error", true, QJsonObject{{"state", "error"}}, "Internet: niet verbonden",
                     false, ""},
        InternetCase{"unknownStateShownAsItIs", true, QJsonObject{{"state", "paused"}},
                     "Internet: paused", false, ""},
        InternetCase{"publicUrlNotText", true, QJsonObject{{"state", "online"}, {"publicUrl", 5}},
                     "Internet: online", true, ""}),
    [](const testing::TestParamInfo<InternetCase> &testCase) {
        // GoogleTest needs these names to be unique and made of letters, digits and underscores,
        // hence the joined words in the table.
        return std::string(testCase.param.name);
    });

TEST_F(StatusPresentation, InternetCopyStaysEnabledWhileBusy)
{
    // Busy turns off the button that changes the internet connection, but copying a link that is
    // already shown stays possible.
    show(true, true, {{"internet", online}});
    EXPECT_FALSE(app->internetButton->isEnabled());
    EXPECT_FALSE(app->internetCopy->isHidden());
    EXPECT_TRUE(app->internetCopy->isEnabled());
}

TEST_F(StatusPresentation, ProductionNameIsShownWhileStoppedAndHiddenWhenMissing)
{
    show(false, false, {{"production", QJsonObject{{"name", "Zomerconcert"}}}});
    EXPECT_EQ(app->productionName->text(), "Zomerconcert");
    EXPECT_FALSE(app->productionName->isHidden());

    // No member, a member that is not an object, a name that is not text and an empty name. The
    // name shown before has to be cleared, not left standing.
    for (const QJsonObject &connection :
         {QJsonObject{}, QJsonObject{{"production", "Zomerconcert"}},
          QJsonObject{{"production", QJsonObject{{"name", 7}}}},
          QJsonObject{{"production", QJsonObject{{"name", ""}}}}}) {
        show(true, false, connection);
        EXPECT_EQ(app->productionName->text(), QString());
        EXPECT_TRUE(app->productionName->isHidden());
    }
}

// Texts from the server, the launcher and the table are shown as they stand: markup in them
// neither formats the text nor makes the label load a picture.
TEST_F(StatusPresentation, TextsFromOutsideAreShownAsPlainText)
{
    QTemporaryDir folder;
    // A real, loadable picture: a label that took the markup as rich text would grow to 400 pixels
    // and fail the height check.
    const QString picture = QDir(folder.path()).filePath("large.png");
    QImage large(400, 400, QImage::Format_RGB32);
    large.fill(Qt::red);
    ASSERT_TRUE(large.save(picture));
    app->window->show();

    for (const QString &markup :
         {QString("<b>x</b>"), "<img src=\"" + picture + "\">", QString("<img src=\"/dev/zero\">"),
          "<a href=\"file:///\">link</a><br>" + QString("<h1>kop</h1>")}) {
        // A launcher run that fails with the markup as its output, then a poll that brings it.
        runtime.script(markup.toUtf8(), 1);
        // The round before ended with the server shown as running, so the stopped state is
        // restored before start is clicked.
        app->update(false);
        useReservedPorts();
        app->start->click();
        // Waits for both the run and the check after it; one still under way could overwrite what
        // show sets next.
        ASSERT_TRUE(waitFor([&] { return !app->busy && !app->checking; }, 15000));
        // Brings the markup in through the connection, while the error label keeps the output of
        // the failed run.
        show(true, false,
             {{"production", QJsonObject{{"name", markup}}},
              {"internet", QJsonObject{{"state", markup}}}});

        const QList<std::pair<QLabel *, QString>> shown{
            {app->productionName, markup},
            {app->internetState, "Internet: " + markup},
            {app->error, markup},
        };
        for (const auto &[label, text] : shown) {
            SCOPED_TRACE(qPrintable(label->text()));
            EXPECT_EQ(label->text(), text);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // As plain text the markup is no taller than the same text in a plain label of
            // the same kind: no picture, no heading, no break of its own.
            QLabel plain;
            // This label is the measure: it gets the same font, wrapping and width limits as the
            // checked one, so only the treatment of the markup can make their heights differ.
            plain.setTextFormat(Qt::PlainText);
            plain.setWordWrap(label->wordWrap());
            plain.setFont(label->font());
            plain.setMinimumWidth(label->minimumWidth());
            plain.setMaximumWidth(label->maximumWidth());
            plain.setText(text);
            // One line of slack is allowed, which a heading or picture would exceed or a forced
            // break would use up.
            EXPECT_LE(label->sizeHint().height(),
                      plain.sizeHint().height() + label->fontMetrics().lineSpacing());
        }
        // Not set in bold either: as wide as the markup's own characters.
        EXPECT_GE(app->productionName->sizeHint().width(),
                  app->productionName->fontMetrics().horizontalAdvance(markup));
    }

    // Every label of the window shows its text, fixed or translated, the same way.
    for (const QLabel *label : app->window->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->text());
}

TEST_F(StatusPresentation, PortsComeFromTheConnectionOnlyWhileRunning)
{
    app->port->setText("3210");
    app->adminPort->setText("3211");
    // While stopped, the ports in the connection are ignored and the fields keep what was typed.
    show(false, false, {{"port", 4000}, {"adminPort", 4001}});
    EXPECT_EQ(app->port->text(), "3210");
    EXPECT_EQ(app->adminPort->text(), "3211");

    show(true, false, {{"port", 4000}, {"adminPort", 4001}});
    EXPECT_EQ(app->port->text(), "4000");
    EXPECT_EQ(app->adminPort->text(), "4001");

    // A fraction and a number given as text are both ignored, so 4000 and 4001 from the last
    // update stay.
    show(true, false, {{"port", 4000.5}, {"adminPort", "5000"}});
    EXPECT_EQ(app->port->text(), "4000");
    EXPECT_EQ(app->adminPort->text(), "4001");

    // A whole number is shown even when negative, while true is not taken for a number and leaves
    // 4001.
    show(true, false, {{"port", -2}, {"adminPort", true}});
    EXPECT_EQ(app->port->text(), "-2");
    EXPECT_EQ(app->adminPort->text(), "4001");
}

TEST_F(StatusPresentation, StoppingPutsTheSavedSettingsBackOnlyOnTheWayFromRunning)
{
    // The file and the connection hold different ports, so the fields tell which of the two was
    // used.
    data.writeJson("server-config.json",
                   {{"port", 5000}, {"adminPort", 5001}, {"host", "127.0.0.1"}});
    show(true, false, {{"port", 4000}, {"adminPort", 4001}});
    EXPECT_EQ(app->port->text(), "4000");

    // The step from running to stopped is what reads the file: 4000 gives way to 5000.
    show(false, false);
    EXPECT_EQ(app->port->text(), "5000");
    EXPECT_EQ(app->adminPort->text(), "5001");
    // Index 1 is the choice that belongs to the loopback host in the file.
    EXPECT_EQ(app->interface->currentIndex(), 1);

    // Stopped after stopped reads no file.
    app->port->setText("6000");
    // If the file were read again, 7000 would replace the typed 6000.
    data.writeJson("server-config.json", {{"port", 7000}, {"adminPort", 7001}});
    show(false, false);
    EXPECT_EQ(app->port->text(), "6000");
}

TEST_F(StatusPresentation, TrayIconIsDrawnForEachState)
{
    show(false, false);
    const QImage stopped = app->statusItem->icon().pixmap(32).toImage();
    show(true, false);
    const QImage running = app->statusItem->icon().pixmap(32).toImage();
    EXPECT_FALSE(stopped.isNull());
    // Compares whole images, so any difference counts; the search below then ties it to the
    // colour.
    EXPECT_NE(stopped, running);
    // The tint is drawn: some pixel of the running icon is the green.
    bool green = false;
    // Looks for one pixel that is exactly the green, since smoothed edges have mixed colours, and
    // stops at the first.
    for (int y = 0; y < running.height() && !green; ++y)
        for (int x = 0; x < running.width() && !green; ++x)
            green = running.pixelColor(x, y).rgb() == Look::green.rgb();
    EXPECT_TRUE(green);
}

TEST_F(StatusPresentation, LongLinksWrapOverAtMostThreeSelectableLines)
{
    // 208 characters without a space, so wrapping at words alone would find no place to break.
    const QString url = "http://192.168.100.200:3210/" + QString(180, 'a');
    show(true, false, {{"internet", QJsonObject{{"state", "online"}, {"publicUrl", url}}}});
    app->window->show();
    // The layout is settled once the label is visible; line count, height and width mean little
    // before that.
    ASSERT_TRUE(waitFor([&] { return app->internetLink->isVisible(); }));
    EXPECT_EQ(app->internetLink->text(), url);
    EXPECT_GT(app->internetLink->lineCount(), 1);
    // The height is limited to maximumLines lines, with 8 pixels to spare beyond the text.
    EXPECT_LE(app->internetLink->height(),
              app->internetLink->fontMetrics().lineSpacing() * LinkLabel::maximumLines + 8);
    EXPECT_TRUE(app->internetLink->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_LE(app->internetLink->width(), 504);
}

} // namespace
