// The internet settings sheet and its submission to a server on 127.0.0.1.
#include "HttpStub.h"
#include "LaunchedController.h"
#include "core/internet/InternetRequest.h"
#include "ui/LinkLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace velkora;

using namespace testing_support;

namespace {

// The first item named exactly "key" decides. An empty value and a missing value differ: "key="
// gives an empty string, while a bare "key" gives no key at all.
TEST(InternetRequest, AdministrationKeyFromTheAdminAddress)
{
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?key=abc"), QString("abc"));
    // The value is percent-decoded once, so a%2Bb becomes "a+b". Items before the key are passed
    // over, and "second" is not looked at.
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?lang=nl&key=a%2Bb&key=second"),
              QString("a+b"));
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?key=&key=second"), QString(""));
    // A "key" without an equals sign still ends the search: the result is no key, not "second"
    // from the item after it.
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?key&key=second"), std::nullopt);
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?keys=abc"), std::nullopt);
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/"), std::nullopt);
    EXPECT_EQ(administrationKey("not a url ::"), std::nullopt);
}

// The key goes into a header line: one with a control character in it is no key.
TEST(InternetRequest, AKeyWithAControlCharacterIsNoKey)
{
    // The values decode to C0 controls (CR, LF, NUL, tab, escape), to DEL from %7F and to the C1
    // control U+0085, which is C2 85 in UTF-8. One such character rejects the whole key wherever
    // it stands; it is not stripped.
    for (const char *value : {"abc%0D%0AX-Injected:%201", "abc%0A", "abc%0D", "%00abc", "a%09b",
                              "a%7Fb", "a%C2%85b", "a%1Bb"})
        EXPECT_EQ(administrationKey(QString("http://127.0.0.1:3211/?key=") + value), std::nullopt)
            << value;
    // The rule is about control characters, not about ASCII: C3 A9 decodes to é and %20 to a
    // space, and both stay in the key.
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?key=caf%C3%A9%20key"), QString("café key"));
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?key=a%0Ab&key=second"), std::nullopt)
        << "the first key decides";
}

TEST(InternetRequest, AByteOrderMarkIsKeptAsACharacter)
{
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?%EF%BB%BFkey=x"), std::nullopt)
        << "a name with a byte order mark before it is not \"key\"";
    // EF BB BF is UTF-8 for U+FEFF. A decoder that drops a leading mark would return "x" here; the
    // expected key has two characters.
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?key=%EF%BB%BFx"),
              QString(QChar(0xFEFF)) + QLatin1Char('x'));
    // In UTF-8, CD opens a two-byte sequence and its second byte is missing, so it decodes to
    // U+FFFD. The key is then "ab" plus that character, not "ab".
    EXPECT_EQ(administrationKey("http://127.0.0.1:3211/?key=ab%CD"),
              QStringLiteral("ab") + QChar(QChar::ReplacementCharacter))
        << "a sequence cut short is not dropped";
}

TEST(InternetRequest, BodyCarriesTheTokenOnlyWhenTyped)
{
    // Both texts carry spaces at their ends to show that the body is built from what was typed,
    // untrimmed.
    const auto withToken = QJsonDocument::fromJson(
        internetRequestBody(InternetMode::Custom, " http://zomer.example.org/pad ", " token "));
    EXPECT_EQ(withToken.object(), QJsonObject({{"mode", "custom"},
                                               {"customUrl", " http://zomer.example.org/pad "},
                                               {"tunnelToken", " token "}}));
    // An empty token leaves "tunnelToken" out altogether instead of sending it as "". The address
    // goes along even in local mode, where the sheet hides its row.
    const auto without =
        QJsonDocument::fromJson(internetRequestBody(InternetMode::Local, "https://a.example", ""));
    EXPECT_EQ(without.object(),
              QJsonObject({{"mode", "local"}, {"customUrl", "https://a.example"}}));
    EXPECT_FALSE(internetRequestBody(InternetMode::Velkora, "", "").contains('\n'))
        << "the body is compact";
    // A combo box reports -1 when nothing is selected, and 3 is one past the last of the three
    // modes. Indexes outside 0 to 2 fall back to Local, which opens nothing to the internet.
    for (const int index : {-1, 3, 100})
        EXPECT_EQ(internetModeAt(index), InternetMode::Local) << index;
    EXPECT_EQ(internetModeAt(2), InternetMode::Custom);
}

TEST(InternetRequest, FailureTextIsTheServersErrorOrTheFallback)
{
    EXPECT_EQ(internetFailureText(R"({"error":"Het tunneltoken is ongeldig."})", "fallback"),
              "Het tunneltoken is ongeldig.");
    // In order: no body, an array instead of an object, text that is not JSON, an "error" that is
    // not a string, and an object without "error". Each must give the fallback and not an empty
    // note.
    for (const QByteArray &body : {QByteArray(), QByteArray("[\"error\"]"), QByteArray("oops"),
                                   QByteArray(R"({"error":5})"), QByteArray(R"({"message":"x"})")})
        EXPECT_EQ(internetFailureText(body, "fallback"), "fallback") << body.constData();
}

// Starts each test with a controller that believes its server runs, a stub holding the admin port,
// and an empty request log. Tests describe the server by replacing the controller's connection
// through showRunning(), not by polling.
class InternetSettings : public LaunchedController
{
  protected:
    void SetUp() override
    {
        LaunchedController::SetUp();
        // A timed poll would add its own GET to the requests that tests count, and could overwrite
        // the connection that showRunning() sets by hand.
        app->timer->stop();
        pollOwnServer(stub);
        // The tests below give the file themselves where a later poll should find one.
        ASSERT_TRUE(QFile::remove(data.path() + "/connection.json"));
        // Clears what the poll above sent, so that requests().first() and the counts speak of the
        // test's own submissions.
        stub.forgetRequests();
        showRunning(QJsonObject());
    }

    // Replaces the whole connection, so nothing from an earlier call remains. The address names
    // port 1 while the stub listens on adminPort: submissions reach the stub only because the port
    // comes from adminPort and the address supplies just the key.
    void showRunning(const QJsonObject &internet,
                     const QString &adminUrl = "http://127.0.0.1:1/?key=geheim")
    {
        app->connection =
            ours({{"adminPort", stub.port()}, {"adminUrl", adminUrl}, {"internet", internet}});
        // The sheet opens only while the controller counts as running, so the state is set here
        // without a health answer.
        app->update(true);
    }

    // The settings go only to our own server: the test process, whose stub holds the port.
    static QJsonObject ours(QJsonObject connection)
    {
        // The process id must be that of the process holding the port, which here is the test
        // itself. The parameter is a copy, so the caller's object stays as it was.
        connection.insert("pid", QCoreApplication::applicationPid());
        return connection;
    }

    // The pointer is null while no sheet exists, so it is tested before the visibility.
    bool sheetOpen() const { return app->internetSheet && app->internetSheet->isVisible(); }

    HttpStub stub;
};

struct ModeCase
{
    const char *name;
    // Undefined stands for a report without a "mode" member; other values are inserted as they
    // are, of whatever JSON type.
    QJsonValue mode;
    int index;
    bool rowsShown;
    QString note;
};

class ReportedModes : public InternetSettings, public testing::WithParamInterface<ModeCase>
{
};

TEST_P(ReportedModes, OpenWithTheReportedMode)
{
    const ModeCase &c = GetParam();
    QJsonObject internet{{"customUrl", "https://zomer.example.org"}};
    if (!c.mode.isUndefined())
        internet.insert("mode", c.mode);
    showRunning(internet);
    app->showInternet();
    ASSERT_TRUE(sheetOpen());
    EXPECT_EQ(app->internetSheet->windowTitle(), "Internetverbinding");
    // As wide as designed, as tall as what the mode shows: the buttons end one margin above the
    // bottom, and nothing lies below them.
    EXPECT_EQ(app->internetSheet->width(), 490);
    // Applies pending layout changes now; otherwise the geometry read below could still be from
    // before the rows were hidden.
    app->internetSheet->layout()->activate();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 to reach its edge; 24 is
    // the margin. With a sheet 300 high, the button row's bottom() must be 275: 275 + 1 + 24 =
    // 300.
    EXPECT_EQ(app->internetSave->parentWidget()->geometry().bottom() + 1 + 24,
              app->internetSheet->height());
    EXPECT_TRUE(app->internetSheet->isModal());
    EXPECT_EQ(app->internetMode->count(), 3);
    EXPECT_EQ(app->internetMode->currentIndex(), c.index);
    // isHidden() tells whether the row itself was hidden, apart from whether its window is on
    // screen.
    EXPECT_EQ(app->customRow->isHidden(), !c.rowsShown);
    EXPECT_EQ(app->tokenRow->isHidden(), !c.rowsShown);
    EXPECT_EQ(app->internetNote->text(), c.note);
    EXPECT_EQ(app->customInput->text(), "https://zomer.example.org");
    EXPECT_EQ(app->tunnelInput->text(), "");
    EXPECT_EQ(app->tunnelInput->echoMode(), QLineEdit::Password);
    EXPECT_EQ(app->tunnelInput->placeholderText(),
              "Optioneel; beheer anders zelf je tunnel of proxy");
}

const QString localNote = "De server blijft bereikbaar via het lokale netwerk.";
const QString customNote = "Gebruik een eigen HTTPS-hostnaam zonder pad. Koppel alleen de "
                           "deelnemerspoort. Tokens worden in de "
                           "sleutelhanger van het systeem bewaard.";

// The number 2 in "notText" equals the index of the custom mode, yet it must open as local: only
// the mode's text counts, never a position. An unknown text and an absent mode end there too.
INSTANTIATE_TEST_SUITE_P(Modes, ReportedModes,
                         testing::Values(ModeCase{"custom", "custom", 2, true, customNote},
                                         ModeCase{"velkora", "velkora", 1, false, ""},
                                         ModeCase{"local", "local", 0, false, localNote},
                                         ModeCase{"unknown", "tunnel", 0, false, localNote},
                                         ModeCase{"notText", 2, 0, false, localNote},
                                         ModeCase{"absent", QJsonValue(QJsonValue::Undefined), 0,
                                                  false, localNote}),
                         [](const testing::TestParamInfo<ModeCase> &testCase) {
                             return std::string(testCase.param.name);
                         });

TEST_F(InternetSettings, OpensOnlyWhileRunningAndOnlyOnce)
{
    app->update(false);
    app->showInternet();
    EXPECT_FALSE(app->internetSheet);

    showRunning({{"mode", "custom"}, {"hasCustomToken", true}});
    app->showInternet();
    QDialog *first = app->internetSheet;
    ASSERT_TRUE(first);
    EXPECT_EQ(app->tunnelInput->placeholderText(), "Token bewaard in sleutelhanger");
    // A second call while the sheet is open must leave the same dialog in place, along with
    // anything typed in it.
    app->showInternet();
    EXPECT_EQ(app->internetSheet, first);

    // Cancelling closes it; the next opening shows the latest report.
    app->closeInternet();
    EXPECT_FALSE(app->internetSheet);
    showRunning({{"mode", "velkora"}});
    app->showInternet();
    ASSERT_TRUE(app->internetSheet);
    EXPECT_EQ(app->internetMode->currentIndex(), 1);
}

// The unnamed namespace keeps this type apart from the ClosingCase of the health polls, which has
// other members.
struct ClosingCase
{
    const char *name;
    std::function<void(QDialog *)> close;
    // GoogleTest prints the parameter of a failing case; without this it would dump the bytes of
    // the struct.
    friend void PrintTo(const ClosingCase &c, std::ostream *out) { *out << c.name; }
};

class ClosingTheSheet : public InternetSettings, public testing::WithParamInterface<ClosingCase>
{
};

TEST_P(ClosingTheSheet, AnyWayOfClosingItLetsItOpenAgain)
{
    app->showInternet();
    // QPointer turns null when the dialog is destroyed, which a plain pointer could not show.
    const QPointer<QDialog> first = app->internetSheet;
    ASSERT_TRUE(sheetOpen());
    EXPECT_EQ(first->windowType(), Qt::Dialog) << "a dialog of the window, not a tool window";

    GetParam().close(first);
    // The controller must let go of the sheet at once, so that it can open anew. The destruction
    // of the dialog may come later, from the event loop, and is therefore waited for.
    EXPECT_FALSE(app->internetSheet);
    EXPECT_TRUE(waitFor([&] { return !first; })) << "the closed sheet was kept";

    app->showInternet();
    EXPECT_TRUE(sheetOpen()) << "the sheet did not open again";
    EXPECT_NE(app->internetSheet, first);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClosingTheSheet,
    testing::Values(ClosingCase{"escape",
                                [](QDialog *sheet) {
                                    // The key goes to the field that has the focus, as it would
                                    // for a user; a field that does not take Escape passes it up
                                    // to the dialog. With no focus the dialog gets it directly.
                                    QWidget *focus = sheet->focusWidget();
                                    QTest::keyClick(focus ? focus : sheet, Qt::Key_Escape);
                                }},
                    ClosingCase{"windowManager", [](QDialog *sheet) { sheet->close(); }},
                    ClosingCase{"cancelButton",
                                [](QDialog *sheet) {
                                    for (QPushButton *button : sheet->findChildren<QPushButton *>())
                                        if (button->text() == "Annuleren")
                                            button->click();
                                }}),
    [](const testing::TestParamInfo<ClosingCase> &testCase) {
        return std::string(testCase.param.name);
    });

TEST_F(InternetSettings, SwitchingModesKeepsWhatWasTyped)
{
    showRunning({{"mode", "custom"}});
    app->showInternet();
    app->customInput->setText("https://eigen.example.org");
    app->tunnelInput->setText("token-123");
    // Leaving the custom mode hides the rows but must not clear them; going back to index 2 shows
    // the same texts.
    app->internetMode->setCurrentIndex(0);
    EXPECT_TRUE(app->customRow->isHidden());
    EXPECT_EQ(app->internetNote->text(), localNote);
    app->internetMode->setCurrentIndex(2);
    EXPECT_FALSE(app->customRow->isHidden());
    EXPECT_EQ(app->customInput->text(), "https://eigen.example.org");
    EXPECT_EQ(app->tunnelInput->text(), "token-123");
}

TEST_F(InternetSettings, ASuccessfulSubmissionClosesTheSheetAndPolls)
{
    // A 204 has no body at all, and must still count as success.
    stub.answer(204, "");
    // The submission is followed by a poll, which takes its port from this file. SetUp() removed
    // the earlier one, and without a file no GET would reach the stub.
    data.writeJson("connection.json",
                   {{"adminPort", stub.port()}, {"pid", QCoreApplication::applicationPid()}});
    showRunning({{"mode", "local"}, {"customUrl", "https://zomer.example.org"}});
    app->showInternet();
    app->internetMode->setCurrentIndex(2);
    app->customInput->setText(" http://zomer.example.org/pad ");
    app->tunnelInput->setText("token-123");
    app->saveInternet();
    // Checked before the event loop runs again, so the answer cannot have been handled yet: the
    // sheet is locked from the submission until its answer.
    EXPECT_FALSE(app->internetSave->isEnabled());
    EXPECT_FALSE(app->internetMode->isEnabled());
    EXPECT_EQ(app->internetNote->text(), "Internetinstellingen verwerken…");

    ASSERT_TRUE(waitFor([&] { return !app->internetSheet; }));
    ASSERT_EQ(stub.count("POST /api/internet HTTP/1.1"), 1);
    const QByteArray head = stub.requests().first();
    EXPECT_TRUE(head.contains("Authorization: Bearer geheim\r\n"));
    EXPECT_TRUE(head.toLower().contains("content-type: application/json"));
    // The address arrives with its spaces, its http scheme and its path: the sheet sends it as
    // typed and leaves the judgement to the server.
    EXPECT_EQ(QJsonDocument::fromJson(stub.bodies().first()).object(),
              QJsonObject({{"mode", "custom"},
                           {"customUrl", " http://zomer.example.org/pad "},
                           {"tunnelToken", "token-123"}}));
    // The timer is stopped, so this GET is not a scheduled poll.
    EXPECT_TRUE(waitFor([&] { return stub.count("GET /api/health") == 1; }))
        << "no poll after the submission";
}

TEST_F(InternetSettings, ARefusalShowsTheServersTextAndKeepsTheEntries)
{
    stub.answer(500, R"({"error":"Het tunneltoken is ongeldig."})");
    app->showInternet();
    app->internetMode->setCurrentIndex(2);
    app->tunnelInput->setText("token-123");
    app->saveInternet();
    ASSERT_TRUE(waitFor([&] { return app->internetSave->isEnabled(); }));
    EXPECT_TRUE(app->internetMode->isEnabled());
    EXPECT_TRUE(sheetOpen());
    EXPECT_EQ(app->internetNote->text(), "Het tunneltoken is ongeldig.");
    EXPECT_EQ(app->tunnelInput->text(), "token-123");

    // A JSON array has no "error" member to read, so the general text must replace the server's
    // earlier one.
    stub.answer(400, R"(["error"])");
    app->saveInternet();
    // Two POSTs in all: the first refusal left the sheet ready to submit again.
    ASSERT_TRUE(waitFor([&] { return stub.count("POST") == 2 && app->internetSave->isEnabled(); }));
    EXPECT_EQ(app->internetNote->text(),
              "Instellingen konden niet opgeslagen worden. De lokale server blijft werken.");
}

TEST_F(InternetSettings, NoServerListeningSendsNothingAndShowsItStopped)
{
    // Nobody holds the admin port: there is no server of ours to give the key and the token.
    app->connection.insert("adminPort", freePort());
    app->showInternet();
    app->tunnelInput->setText("token-123");
    app->saveInternet();
    // No waiting is needed: the check of who holds the port ends within saveInternet(), which
    // closes the sheet and shows the server as stopped.
    EXPECT_FALSE(sheetOpen());
    EXPECT_FALSE(app->running);
    EXPECT_EQ(app->status->text(), "● Server gestopt");
    EXPECT_FALSE(app->internetButton->isEnabled());
}

TEST_F(InternetSettings, WithoutAKeyOrPortNothingIsSent)
{
    app->showInternet();
    // An unchanged note and an enabled button show that a submission never began, since beginning
    // one changes both.
    const QString note = app->internetNote->text();
    // In order: a key without a value, no key in the address, no address, a port given as text,
    // and a port above 65535. ours() adds the right process id to each, so that is not what stops
    // them.
    const QList<QJsonObject> unusable{
        {{"adminPort", stub.port()}, {"adminUrl", "http://127.0.0.1:1/?key&key=second"}},
        {{"adminPort", stub.port()}, {"adminUrl", "http://127.0.0.1:1/"}},
        {{"adminPort", stub.port()}},
        {{"adminPort", QString::number(stub.port())}, {"adminUrl", "http://127.0.0.1:1/?key=k"}},
        {{"adminPort", 70000}, {"adminUrl", "http://127.0.0.1:1/?key=k"}},
    };
    for (const QJsonObject &connection : unusable) {
        app->connection = ours(connection);
        app->saveInternet();
        EXPECT_TRUE(app->internetSave->isEnabled());
        EXPECT_EQ(app->internetNote->text(), note);
    }
    // A request sent by mistake needs time to arrive; without the wait a count of zero would prove
    // little.
    QTest::qWait(200);
    EXPECT_EQ(stub.requests().size(), 0);

    // An empty key is a key.
    stub.answer(200, "{}");
    app->connection =
        ours({{"adminPort", stub.port()}, {"adminUrl", "http://127.0.0.1:1/?key=&key=x"}});
    app->saveInternet();
    ASSERT_TRUE(waitFor([&] { return stub.count("POST") == 1; }));
    // The first key is empty and wins over "x", so the line ends right after "Bearer" and its
    // space.
    EXPECT_TRUE(stub.requests().first().contains("Authorization: Bearer \r\n"));
}

TEST_F(InternetSettings, AKeyThatWouldAddHeaderLinesSendsNothing)
{
    stub.answer(200, "{}");
    app->showInternet();
    const QString note = app->internetNote->text();
    for (const char *key :
         {"geheim%0D%0AX-Injected:%20yes", "geheim%0AX-Injected:%20yes", "geheim%00"}) {
        app->connection = ours(
            {{"adminPort", stub.port()}, {"adminUrl", QString("http://127.0.0.1:1/?key=") + key}});
        app->saveInternet();
        EXPECT_TRUE(app->internetSave->isEnabled()) << key;
        EXPECT_EQ(app->internetNote->text(), note) << key;
    }
    // A good key afterwards is the one request that arrives, with no line of the others.
    app->connection =
        ours({{"adminPort", stub.port()}, {"adminUrl", "http://127.0.0.1:1/?key=geheim"}});
    app->saveInternet();
    ASSERT_TRUE(waitFor([&] { return stub.count("POST") >= 1 && !app->internetSheet; }));
    QTest::qWait(200);
    // The poll after a successful submission adds no request here, because SetUp() removed the
    // connection file and this test writes none.
    ASSERT_EQ(stub.requests().size(), 1);
    EXPECT_TRUE(stub.requests().first().contains("Authorization: Bearer geheim\r\n"));
    EXPECT_FALSE(stub.requests().first().contains("X-Injected"));
}

// The parameter is the HTTP status that the endless answer carries.
class EndlessAnswers : public InternetSettings, public testing::WithParamInterface<int>
{
};

// An answer that does not end is cut off past 1 MiB: the sheet is usable again at once, and an
// answer cut off is a failure whatever its status.
TEST_P(EndlessAnswers, AreCutOffPastTheBoundAndCountAsFailures)
{
    constexpr qint64 endless = 256 * 1024 * 1024;
    stub.answerEndlessly(GetParam(), endless);
    app->showInternet();
    app->saveInternet();
    // Either outcome ends the wait. An answer wrongly taken as a success would close the sheet,
    // and the check that it is open then fails.
    ASSERT_TRUE(
        waitFor([&] { return !app->internetSheet || app->internetSave->isEnabled(); }, 30000))
        << "the answer was read for too long";
    // The stub can send more than the controller reads, because socket buffers take some of it.
    // Hence 16 MiB is allowed for a bound of 1 MiB, still far below the 256 MiB on offer.
    EXPECT_LT(stub.endlessBytesSent(), 16 * 1024 * 1024) << "the answer was read past its bound";
    ASSERT_TRUE(sheetOpen());
    EXPECT_TRUE(app->internetMode->isEnabled());
    EXPECT_EQ(app->internetNote->text(),
              "Instellingen konden niet opgeslagen worden. De lokale server blijft werken.");
}

INSTANTIATE_TEST_SUITE_P(Statuses, EndlessAnswers, testing::Values(200, 400),
                         [](const testing::TestParamInfo<int> &testCase) {
                             return "status" + std::to_string(testCase.param);
                         });

// The server's text is shown as it stands, markup and all.
TEST_F(InternetSettings, TheServersTextIsShownAsPlainText)
{
    // A QLabel left at its automatic text format would take this for rich text and try to load the
    // image, whose source is a device that never ends.
    const QString text = "<b>x</b><img src=\"/dev/zero\">";
    stub.answer(400, QJsonDocument(QJsonObject{{"error", text}}).toJson());
    app->showInternet();
    app->saveInternet();
    ASSERT_TRUE(waitFor([&] { return app->internetSave->isEnabled(); }));
    EXPECT_EQ(app->internetNote->text(), text);
    for (const QLabel *label : app->internetSheet->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->text());
    // As plain text the markup is one line: no picture, no bold.
    EXPECT_LT(app->internetNote->heightForWidth(app->internetNote->width()),
              2 * app->internetNote->fontMetrics().lineSpacing());
}

TEST_F(InternetSettings, CopyingThePublicLink)
{
    // A known text in the clipboard shows whether a call wrote to it. Neither a stopped server nor
    // an online one without a public address may replace it, not even with an empty text.
    QApplication::clipboard()->setText("earlier");
    app->update(false);
    app->copyInternetLink();
    showRunning({{"state", "online"}});
    app->copyInternetLink();
    EXPECT_EQ(QApplication::clipboard()->text(), "earlier");

    showRunning({{"state", "online"}, {"publicUrl", "https://zomer.example.org"}});
    app->copyInternetLink();
    EXPECT_EQ(QApplication::clipboard()->text(), "https://zomer.example.org");
}

} // namespace
