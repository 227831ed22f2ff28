// The language rule, the translation table and the change of language on the real controller.
#include "RecordingRuntime.h"
#include "TestSupport.h"
#include "core/localisation/Message.h"
#include "core/localisation/Translations.h"
#include "platform/Localisation.h"

#include <QAction>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

// These tests check the choice of language code, the decoding of the translation table and the
// texts a running controller shows. The controller tests share one pattern: write a table file,
// point Localisation's sources at it, launch a controller, then drive the picker or the
// controller's state and read the widgets. The sources must be set before the launch, because the
// expected language is decided from them. The last tests read the shipped table and the project's
// own sources, to check that texts are translated and French typography is kept. Each RuleCase
// holds one input pair for the language rule and its expected code.
struct RuleCase
{
    const char *name;
    // std::nullopt stands for no stored choice, which differs from a stored value that is no known
    // code. The rule must fall through to the preferred list in both cases.
    std::optional<QString> stored;
    QStringList preferred;
    QString expected;
};

class LanguageRule : public testing::TestWithParam<RuleCase>
{
};

TEST_P(LanguageRule, FirstRuleThatGivesACode)
{
    EXPECT_EQ(chooseLanguage(GetParam().stored, GetParam().preferred), GetParam().expected);
}

// The preferred list is searched in order, and an entry without a known code is skipped rather
// than ending the search: {"de-DE", "fr-FR"} passes over German and gives "fr". A stored value
// wins only when it is exactly a known code, so "EN" with {"nl-NL"} gives "nl". When nothing fits,
// the result is "en".
INSTANTIATE_TEST_SUITE_P(
    Localisation, LanguageRule,
    testing::Values(RuleCase{"germanThenFrench", std::nullopt, {"de-DE", "fr-FR"}, "fr"},
                    RuleCase{"germanOnly", std::nullopt, {"de-DE"}, "en"},
                    RuleCase{"storedWinsOverPreferred", QString("fr"), {"nl-NL"}, "fr"},
                    RuleCase{"storedInCapitalsIsIgnored", QString("EN"), {"nl-NL"}, "nl"},
                    RuleCase{"storedUnknownIsIgnored", QString("de"), {"fr-CA"}, "fr"},
                    RuleCase{"belgianDutch", std::nullopt, {"nl-BE"}, "nl"},
                    RuleCase{"nothingPreferred", std::nullopt, {}, "en"},
                    RuleCase{"shortEntries", std::nullopt, {"n", "e"}, "en"},
                    RuleCase{
                        "capitalisedPreferredIsNotACode", std::nullopt, {"FR-fr", "nl"}, "nl"}),
    [](const testing::TestParamInfo<RuleCase> &testCase) {
        // The name becomes part of the GoogleTest test name, so each must be unique and hold only
        // letters, digits and underscores.
        return std::string(testCase.param.name);
    });

TEST(TranslationTable, DecodedAsAWhole)
{
    // An empty language such as "fr" is valid and does not spoil the table. A lookup that finds no
    // language or no key gives back the key itself, which is how a Dutch source text ends up on
    // screen when it has no translation.
    const TranslationTable good = decodeTranslationTable(
        R"({"en":{"Start server":"Start server","Taal":"Language"},"fr":{}})");
    EXPECT_EQ(lookUp(good, "en", "Taal"), "Language");
    EXPECT_EQ(lookUp(good, "en", "Netwerk"), "Netwerk");
    EXPECT_EQ(lookUp(good, "fr", "Taal"), "Taal");
    EXPECT_EQ(lookUp(good, "de", "Taal"), "Taal");
    // Keys match exactly, in case and in spaces: "taal" and "Taal " both miss the entry "Taal" and
    // come back unchanged.
    EXPECT_EQ(lookUp(good, "en", "taal"), "taal");
    EXPECT_EQ(lookUp(good, "en", "Taal "), "Taal ");

    // One bad value discards the whole table, not just its own entry. In the first case "Taal" has
    // a proper translation, but the number 3 under "Netwerk" still makes the decoded result empty.
    // The others vary the place of the fault: a language that is no object, a null, an array as
    // value or root, and bytes that are no JSON.
    const QList<QByteArray> broken{
        R"({"en":{"Taal":"Language","Netwerk":3}})",
        R"({"en":{"Taal":"Language"},"fr":"Langue"})",
        R"({"en":{"Taal":null}})",
        R"({"en":{"Taal":["Language"]}})",
        R"([{"en":{"Taal":"Language"}}])",
        "",
        "not json",
        QByteArray(100000, '{'),
        "{\"en\":{\"Taal\":\"Lang\xff\"}}x",
    };
    // Only the first 40 bytes go into the failure message, because one of the inputs is 100,000
    // bytes long.
    for (const QByteArray &bytes : broken)
        EXPECT_TRUE(decodeTranslationTable(bytes).isEmpty()) << bytes.left(40).constData();
}

// A controller whose language and table are the test's.
class LanguageOnController : public testing::Test
{
  protected:
    // The stored language and Localisation's sources outlive the fixture object. They are reset
    // here, while tableFolder still exists, so that the next test does not start with this one's
    // language or with a path into a removed folder.
    void TearDown() override
    {
        QSettings().remove("VelkoraLanguage");
        useDutchWithoutTable();
    }

    // GoogleTest's ASSERT macros need a function that returns void, and a failed one leaves only
    // this helper: the calling test carries on. Calling it again overwrites the same file, so a
    // test can go through several tables.
    void useTable(const QByteArray &bytes, const QStringList &preferred)
    {
        const QString path = tableFolder.filePath("NativeStrings.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // Both lambdas capture by value because they are kept after this function has returned,
        // when its locals are gone.
        Localisation::setSources({[preferred] { return preferred; }, [path] { return path; }});
    }

    // Starts a controller the way the application does and returns once its first check is over,
    // so tests read settled texts. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value; after a timeout the test still gets the controller.
    std::unique_ptr<TestController> launch()
    {
        auto made = std::make_unique<TestController>(runtime.root());
        (*made)->applicationDidFinishLaunching();
        EXPECT_TRUE(waitFor([&] { return !(*made)->checking; }));
        return made;
    }

    // Gives an empty array when the file cannot be opened. That decodes to an empty table, so the
    // tests that use it would then see Dutch texts.
    static QByteArray shippedTable()
    {
        QFile file(VELKORA_SOURCE_DIR "/native/NativeStrings.json");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Members are built in this order and destroyed in reverse. A controller held by a local of
    // the test body is gone before any of them, and before TearDown runs.
    TemporaryDataDirectory data;
    RecordingRuntime runtime;
    QTemporaryDir tableFolder;
};

TEST_F(LanguageOnController, AMissingEnglishTextFallsBackToDutch)
{
    // The table has no entry for "Stop server", so that button must show its source text while
    // "Start server" is translated. A gap costs one text, not the language: the picker still
    // stands at index 1, English.
    useTable(R"({"en":{"Start server":"Start the server","Server controleren…":"Checking…"}})",
             {"en-GB"});
    auto app = launch();
    EXPECT_EQ(Localisation::nativeLanguage(), "en");
    EXPECT_EQ((*app)->start->text(), "Start the server");
    EXPECT_EQ((*app)->stop->text(), "Stop server");
    EXPECT_EQ((*app)->languagePicker->currentIndex(), 1);
}

TEST_F(LanguageOnController, UnusableTablesLeaveEveryTextInDutch)
{
    // Builds 200,000 valid entries and puts the one wrong value, a number, at the very end. A
    // decoder that kept entries as it read them would already hold a large usable table by then;
    // the test demands that none of it is used.
    QByteArray huge = "{\"en\":{";
    for (int i = 0; i < 200000; ++i)
        huge += "\"k" + QByteArray::number(i) + "\":\"v\",";
    huge += "\"Start server\":1}}";
    const QList<QByteArray> tables{
        R"({"en":{"Start server":"Start","Stop server":5}})",
        R"({"en":"Start"})",
        "\x00\x01garbage",
        QByteArray(300000, '[') + QByteArray(300000, ']'),
        huge,
    };
    // In the first table "Start server" has the valid translation "Start", yet the button must
    // keep the Dutch text because "Stop server" holds a number. Each controller is destroyed at
    // the end of its round, before the next round rewrites the table file.
    for (const QByteArray &table : tables) {
        useTable(table, {"en-US"});
        auto app = launch();
        EXPECT_EQ((*app)->start->text(), "Start server");
        EXPECT_EQ((*app)->internetButton->text(), "Internet instellen…");
        EXPECT_EQ((*app)->statusMenuItem(VelkoraController::StatusMenuItem::ShowWindow)->text(),
                  "Toon servervenster");
    }
    // A table file that does not exist counts the same as an unusable one: French is preferred,
    // but the texts stay in the source language.
    Localisation::setSources({[] { return QStringList{"fr-FR"}; },
                              [] { return QStringLiteral("/nonexistent/NativeStrings.json"); }});
    auto app = launch();
    EXPECT_EQ((*app)->stop->text(), "Stop server");
}

TEST_F(LanguageOnController, PickingALanguageWhileBusyChangesNothing)
{
    useTable(shippedTable(), {"nl-NL"});
    auto app = launch();
    TestController &c = *app;
    ASSERT_EQ(Localisation::nativeLanguage(), "nl");
    QMainWindow *window = c->window;
    // HeldRun keeps a launcher run under way for as long as this local lives, which is what makes
    // the controller busy. The assertion after it matters: without a waiting run, the test would
    // exercise an ordinary change of language.
    HeldRun run(runtime, *c.controller);
    ASSERT_TRUE(run.waiting()) << "no launcher run under way";
    c->languagePicker->setCurrentIndex(1);
    // A setCurrentIndex from code does not emit the combo box's activated signal, so the tests
    // call changeNativeLanguage themselves after moving the picker.
    c->changeNativeLanguage();
    EXPECT_EQ(Localisation::nativeLanguage(), "nl");
    EXPECT_FALSE(QSettings().contains("VelkoraLanguage"));
    EXPECT_EQ(c->window, window);
    EXPECT_EQ(c->start->text(), "Start server");
    // The refused change leaves the picker where it was put, at index 1, although the language in
    // use is still Dutch.
    EXPECT_EQ(c->languagePicker->currentIndex(), 1);
}

TEST_F(LanguageOnController, ChangingTheLanguageTellsEverythingAgainInTheSameControls)
{
    useTable(shippedTable(), {"nl-NL"});
    auto app = launch();
    TestController &c = *app;
    // Closed first, so that the visibility check in the loop shows that a change of language
    // brings the window back.
    c->window->close();
    // Made once: a change of language gives the same window, controls and menus new texts.
    const QPointer<QMainWindow> window = c->window.data();
    // A QPointer turns null when its object is deleted. A control that was destroyed and made anew
    // would thus fail the comparison, even if the new one landed on the same address.
    const QPointer<QPushButton> start = c->start.data();
    const QPointer<QMenu> menu = c->statusMenu.data();
    const QPointer<QAction> startItem = c->statusMenuItem(VelkoraController::StatusMenuItem::Start);
    // The number of networks depends on the machine, so it is measured before the first change:
    // with 5 items in all, 3 are networks and every later count must be 5 again.
    const qsizetype networkItems = c->interface->count() - 2;

    const QStringList codes{"en", "fr", "nl"};
    for (int index : {1, 2, 0}) {
        c->languagePicker->setCurrentIndex(index);
        c->changeNativeLanguage();
        // The picker's order is nl, en, fr while this list starts at en, so the index is shifted:
        // 1 gives (1 + 2) % 3 = 0, "en"; 2 gives 1, "fr"; 0 gives 2, "nl".
        const QString code = codes[(index + 2) % 3];
        EXPECT_EQ(Localisation::nativeLanguage(), code);
        EXPECT_EQ(QSettings().value("VelkoraLanguage").toString(), code);
        EXPECT_TRUE(c->window->isVisible());
        EXPECT_EQ(c->languagePicker->currentIndex(), index);

        // Two fixed host items, then the networks, not four.
        EXPECT_EQ(c->interface->count(), 2 + networkItems);
        EXPECT_EQ(c->interface->itemData(0).toString(), "0.0.0.0");
        EXPECT_EQ(c->interface->itemData(1).toString(), "127.0.0.1");
        EXPECT_EQ(c->interface->itemText(0), VelkoraController::L("Alle lokale netwerken"));
        EXPECT_EQ(c->window, window);
        EXPECT_EQ(c->start, start);
        EXPECT_EQ(c->statusMenu, menu);
        EXPECT_EQ(c->statusMenuItem(VelkoraController::StatusMenuItem::Start), startItem);

        // The poll after the change writes the state texts in the new language.
        ASSERT_TRUE(waitFor([&] { return !c->checking; }));
        // L() translates into the language in force at the moment of the call, so the same
        // expectations hold in each round.
        EXPECT_EQ(c->status->text(), VelkoraController::L("● Server gestopt"));
        const QList<QAction *> items = c->statusMenu->actions();
        ASSERT_EQ(items.size(), 18);
        EXPECT_EQ(items[0]->text(), c->status->text());
        EXPECT_TRUE(items[0]->isEnabled());
        const auto item = [&](VelkoraController::StatusMenuItem named) {
            return c->statusMenuItem(named);
        };
        using Item = VelkoraController::StatusMenuItem;
        EXPECT_EQ(item(Item::Start)->text(), VelkoraController::L("Start server"));
        EXPECT_EQ(item(Item::Stop)->text(), VelkoraController::L("Stop server"));
        EXPECT_EQ(item(Item::OpenAdmin)->text(), VelkoraController::L("Open beheer"));
        EXPECT_EQ(item(Item::CopyLink)->text(), VelkoraController::L("Kopieer deelnemerslink"));
        EXPECT_EQ(item(Item::OwnWifi)->text(), VelkoraController::L("Start eigen wifi"));
        EXPECT_EQ(item(Item::Quit)->text(),
                  VelkoraController::L("Stop server en sluit Velkora af"));
        EXPECT_EQ(
            c->applicationMenuItem(VelkoraController::ApplicationMenuItem::StartAtLogin)->text(),
            VelkoraController::L("Start bij inloggen"));
        EXPECT_TRUE(item(Item::Start)->isEnabled());
        EXPECT_FALSE(item(Item::Stop)->isEnabled());
        EXPECT_EQ(c->start->text(), VelkoraController::L("Start server"));
    }
    EXPECT_EQ(c->start->text(), "Start server");
    // The loop ended in Dutch, and its expectations came from L() itself, so they would also hold
    // if nothing were translated. These literal English texts do not depend on L().
    c->languagePicker->setCurrentIndex(1);
    c->changeNativeLanguage();
    EXPECT_EQ(c->start->text(), "Start server");
    EXPECT_EQ(c->stop->text(), "Stop server");
    EXPECT_EQ(c->open->text(), "Open admin ↗");
}

// Every message of the error line is kept as what it means and told again, with its values, in
// each new language; so is the offer beside it.
TEST_F(LanguageOnController, TheErrorLineIsToldAgainInEachNewLanguage)
{
    useTable(shippedTable(), {"nl-NL"});
    auto app = launch();
    TestController &c = *app;
    // With the timer stopped, no periodic check can replace the state that the causes below set by
    // hand.
    c->timer->stop();
    data.write("server.log", "[t] starting\n[t] out of memory\n");
    QTcpServer holder;
    // Port 0 lets the system pick a free port. The listener stays open until the test ends, so
    // that port is really taken when startServer tries it.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString taken = QString::number(holder.serverPort());

    const QRegularExpression crashLine("^De server is onverwacht gestopt\\.\n"
                                       "Laatste regel van het serverlog: (.*out of memory)$");
    const QRegularExpression portLine("^Poort (\\d+) is in gebruik door (.+) \\(pid (\\d+)\\)\\.$");
    // The lambdas capture the test's locals by reference and the patterns are pointers to locals,
    // so a Cause is only valid inside this test body.
    struct Cause
    {
        const char *name;
        std::function<void()> cause;
        // The lines' source texts; the values are read from the Dutch line.
        QStringList sources;
        const QRegularExpression *pattern;
    };
    const Cause causes[] = {
        {"crash",
         [&] {
             // A server with a pid is first reported as running and then as not running, without a
             // stop having been asked for. That sequence is what the controller tells as an
             // unexpected stop.
             c->connection = {{"pid", 4242}};
             c->update(true);
             c->update(false);
         },
         {"De server is onverwacht gestopt.", "Laatste regel van het serverlog: %1"},
         &crashLine},
        {"taken port",
         [&] {
             c->interface->setCurrentIndex(1);
             c->port->setText(taken);
             c->adminPort->setText(QString::number(twoFreePorts().second));
             c->startServer();
         },
         {"Poort %1 is in gebruik door %2 (pid %3)."},
         &portLine},
    };
    const QStringList codes{"nl", "en", "fr"};
    for (const Cause &cause : causes) {
        SCOPED_TRACE(cause.name);
        // Each cause starts in Dutch because the patterns that read the values match only the
        // Dutch wording.
        c->languagePicker->setCurrentIndex(0);
        c->changeNativeLanguage();
        ASSERT_TRUE(waitFor([&] { return !c->checking; }));
        cause.cause();
        const QString dutch = c->error->text();
        const QRegularExpressionMatch read = cause.pattern->match(dutch);
        ASSERT_TRUE(read.hasMatch()) << qPrintable(dutch);
        // The first captured text is the whole match, so it is dropped and only the groups remain:
        // one value for the crash, and port, program and pid for the taken port.
        const QStringList values = read.capturedTexts().mid(1);
        const QString offer = c->portFix->isHidden() ? QString() : c->portFix->text();

        for (int index : {1, 2, 0}) {
            c->languagePicker->setCurrentIndex(index);
            c->changeNativeLanguage();
            ASSERT_TRUE(waitFor([&] { return !c->checking; }));
            QStringList expected;
            for (const QString &source : cause.sources) {
                const QString text = VelkoraController::L(source);
                // A line of a message with several lines gets only the last value, and a message
                // of one line gets them all. For the crash, "%1" in the second line becomes the
                // log line; for the taken port, "%1", "%2" and "%3" take the three values in
                // order.
                expected << (source.contains("%1") && cause.sources.size() > 1
                                 ? fillIn(text, {values.last()})
                                 : fillIn(text, values));
            }
            EXPECT_EQ(c->error->text(), expected.join('\n')) << codes[index].toStdString();
            if (index != 0) {
                EXPECT_NE(c->error->text(), dutch) << codes[index].toStdString();
            }
            if (!offer.isEmpty() && index != 0) {
                EXPECT_NE(c->portFix->text(), offer) << "the offer stayed Dutch";
            }
        }
        // The round ends at index 0, so the text must have come back exactly as it was, values
        // included.
        EXPECT_EQ(c->error->text(), dutch);
    }
}

// Every text of the window and its menus is in the chosen language: none is a Dutch source text
// whose translation differs. (The window's title, "Velkora Server", is the same in every one.)
TEST_F(LanguageOnController, EveryShownTextIsInTheChosenLanguage)
{
    useTable(shippedTable(), {"nl-NL"});
    auto app = launch();
    TestController &c = *app;
    // Decoded separately from the controller, so the texts on screen are compared with the table
    // itself and not with what L() returns.
    const TranslationTable table = decodeTranslationTable(shippedTable());
    const QStringList codes{"nl", "en", "fr"};
    for (int index : {1, 2}) {
        const QString code = codes[index];
        SCOPED_TRACE(code.toStdString());
        c->languagePicker->setCurrentIndex(index);
        c->changeNativeLanguage();
        ASSERT_TRUE(waitFor([&] { return !c->checking; }));
        c->timer->stop();
        // The error line and its offer too.
        c->port->setText("1");
        c->startServer();

        QStringList shown{c->window->windowTitle(), c->statusItem->toolTip()};
        // findChildren goes through all descendants, hidden ones too, so texts that are not
        // visible at this moment are checked as well.
        for (QWidget *widget : c->window->findChildren<QWidget *>()) {
            shown << widget->toolTip() << widget->accessibleName()
                  << widget->accessibleDescription();
            if (auto *label = qobject_cast<QLabel *>(widget))
                shown << label->text();
            if (auto *button = qobject_cast<QPushButton *>(widget))
                shown << button->text();
            if (auto *picker = qobject_cast<QComboBox *>(widget)) {
                for (int item = 0; item < picker->count(); ++item)
                    shown << picker->itemText(item);
            }
        }
        QList<QAction *> actions = c->statusMenu->actions();
        // Each entry of the menu bar must carry a submenu: menu() is null for a plain action, and
        // its actions are read here without a test.
        for (QAction *menu : c->window->menuBar()->actions())
            actions << menu << menu->menu()->actions();
        for (QAction *action : actions)
            shown << action->text() << action->toolTip();

        const QHash<QString, QString> &texts = table.value(code);
        int checked = 0;
        for (const QString &text : shown) {
            // A shown text can join several source texts with line breaks, and the table has them
            // one by one, so the lines are looked up separately.
            for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
                ++checked;
                // A line fails only if it is a Dutch key with a different translation. "Start
                // server" passes where its translation is the same, and a line with filled-in
                // values passes because it equals no key.
                EXPECT_FALSE(texts.contains(line) && texts.value(line) != line)
                    << "shown untranslated: " << qPrintable(line);
            }
        }
        // Guards against a pass on nothing, should the collection above find hardly any texts.
        EXPECT_GT(checked, 30);
    }
}

// The internet line with both of its buttons stays inside the column in every language, its
// text whole (a long state takes a second line).
TEST_F(LanguageOnController, TheInternetLineFitsTheColumnInEveryLanguage)
{
    for (const char *code : {"nl", "en", "fr"}) {
        SCOPED_TRACE(code);
        // A stored language wins over the preferred one, so it has to go before the code given to
        // useTable can decide.
        QSettings().remove("VelkoraLanguage");
        useTable(shippedTable(), {code});
        auto app = launch();
        TestController &c = *app;
        ASSERT_EQ(Localisation::nativeLanguage(), code);
        c->timer->stop();
        c->connection = {{"internet", QJsonObject{{"state", "connecting"},
                                                  {"publicUrl", "https://zomer.example.org"}}}};
        c->update(true);
        c->window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window));
        ASSERT_TRUE(waitFor([&] { return c->internetCopy->isVisible(); }));
        // The column lies in the window's scroll area.
        QWidget *content = qobject_cast<QScrollArea *>(c->window->centralWidget())->widget();
        // Layout changes are normally carried out later, through the event loop. Activating the
        // layout now makes the positions read below the final ones.
        content->layout()->activate();

        const int left = 28;
        const int right = content->width() - 28;
        // The views may have different parents, so their positions are converted to the
        // coordinates of the column before they are compared.
        const auto place = [&](const QWidget *view) {
            return QRect(view->mapTo(content, QPoint()), view->size());
        };
        const QRect state = place(c->internetState);
        const QRect button = place(c->internetButton);
        const QRect copy = place(c->internetCopy);
        EXPECT_GE(state.left(), left);
        EXPECT_LE(state.right(), button.left());
        EXPECT_LE(button.right(), copy.left());
        // QRect::right() is the last pixel inside the rectangle: at left 100 and width 50 it is
        // 149, while the edge lies at 150. Hence the 1 added here.
        EXPECT_LE(copy.right() + 1, right) << "the copy button runs out of the column";
        EXPECT_GE(button.width(), c->internetButton->sizeHint().width());
        EXPECT_GE(copy.width(), c->internetCopy->sizeHint().width());

        // The state's whole text, wrapped at the label's width, fits in the label.
        const QString text = c->internetState->text();
        EXPECT_EQ(text, VelkoraController::L("Internet: ") + VelkoraController::L("verbinden…"));
        const QRect inside = c->internetState->contentsRect();
        // The height of 1000 leaves ample room, so the result is the height the text needs at this
        // width. A word that cannot be broken shows up as a width larger than the label's.
        const QRect needed = c->internetState->fontMetrics().boundingRect(
            QRect(0, 0, inside.width(), 1000), Qt::TextWordWrap, text);
        EXPECT_LE(needed.width(), inside.width()) << qPrintable(text);
        EXPECT_LE(needed.height(), inside.height()) << qPrintable(text);
        // One line wherever the line has room for it, two at most.
        const QFontMetrics metrics = c->internetState->fontMetrics();
        const int lines = needed.height() / metrics.lineSpacing();
        EXPECT_LE(lines, 2);
        // The text, both buttons and two gaps of 10 pixels are set against the column's width.
        // With 200 + 120 + 100 + 20 = 440 in a column of 500, the text must stay on one line.
        if (metrics.horizontalAdvance(text) + button.width() + copy.width() + 2 * 10 <
            right - left) {
            EXPECT_EQ(lines, 1) << qPrintable(text) << " wraps although it has room";
        }
    }
}

// French typography in every French text of the shipped table: typographic apostrophes, and a
// no-break space (U+00A0, one rule for all) inside « » and before : ; ! ? wherever a space
// belongs there, so that no line breaks after « or before the sign. The colon of an address, a
// port or a path ("http://", "127.0.0.1:3210") has no space and is left alone.
TEST(ShippedTable, FrenchTextsKeepFrenchTypography)
{
    QFile file(VELKORA_SOURCE_DIR "/native/NativeStrings.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QHash<QString, QString> french =
        decodeTranslationTable(file.readAll()).value(QStringLiteral("fr"));
    // A table that fails to decode is empty, and the loop below would then pass without checking a
    // single text.
    ASSERT_GT(french.size(), 100);
    const QRegularExpression broken(QStringLiteral(
        "[ \\x{202F}][:;!?\\x{BB}]"        // an ordinary or narrow space before the sign
        "|\\x{AB}(?!\\x{A0})"              // « not followed by the no-break space
        "|(?<!\\x{A0})\\x{BB}"             // » not preceded by it
        "|[^\\s\\x{A0}][:;!?](?=\\s|$)")); // a sign that ends a phrase without its space
    for (auto it = french.cbegin(); it != french.cend(); ++it) {
        const QString &text = it.value();
        EXPECT_FALSE(text.contains(QLatin1Char('\''))) << qPrintable(text);
        const QRegularExpressionMatch found = broken.match(text);
        EXPECT_FALSE(found.hasMatch()) << qPrintable(text) << " at " << found.capturedStart();
    }
    // The rule itself catches what it is for.
    for (const char *wrong :
         {"Internet : local", "Erreur: x", "« Arrêter »", "Fenêtre ?", "Fenêtre\u202F?", "x ;"})
        EXPECT_TRUE(broken.match(QString::fromUtf8(wrong)).hasMatch()) << wrong;
    for (const char *right : {"Internet\u00A0: local", "\u00AB\u00A0Arrêter\u00A0\u00BB",
                              "http://127.0.0.1:3210/?key=a", "Fenêtre\u00A0?"})
        EXPECT_FALSE(broken.match(QString::fromUtf8(right)).hasMatch()) << right;
}

// The longest message of the error line, the fourth unexpected stop with a log line of the
// most characters shown, all of them one token, is shown whole in every language.
TEST_F(LanguageOnController, TheLongestStopLineShowsWholeInEveryLanguage)
{
    QSettings().setValue("VelkoraRestartServer", true);
    // The line of 300 characters has no space in it, so ordinary word wrapping finds no place to
    // break it.
    data.write("server.log", "[t] starting\n" + QByteArray(300, 'x') + "\n");
    for (const char *code : {"nl", "en", "fr"}) {
        SCOPED_TRACE(code);
        QSettings().remove("VelkoraLanguage");
        useTable(shippedTable(), {code});
        auto app = launch();
        TestController &c = *app;
        ASSERT_EQ(Localisation::nativeLanguage(), code);
        c->timer->stop();
        // No start again comes during the test.
        c->restartTimings.waits.fill(std::chrono::hours(1));
        // Each round is one unexpected stop. Only the fourth gives the message that the server is
        // no longer started by itself, which the assertion below checks before anything is
        // measured.
        for (int stop = 0; stop < 4; ++stop) {
            c->connection = {{"pid", 4242}};
            c->update(true);
            c->update(false);
        }
        const QString text = c->error->text();
        ASSERT_TRUE(
            text.startsWith(VelkoraController::L("De server stopte vier keer binnen tien minuten; "
                                                 "Velkora start hem niet meer vanzelf.")))
            << qPrintable(text);
        // The log line is cut to 200 characters: 199 times x and the ellipsis. Zero-width spaces
        // (U+200B), which let a long token wrap, are taken out of a copy first, so that the
        // characters can be compared.
        ASSERT_TRUE(QString(text).remove(QChar(0x200b)).endsWith(QString(199, u'x').append(u'…')))
            << qPrintable(text);
        c->window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window));
        qobject_cast<QScrollArea *>(c->window->centralWidget())->widget()->layout()->activate();

        const QRect inside = c->error->contentsRect();
        const QRect needed = c->error->fontMetrics().boundingRect(
            QRect(0, 0, inside.width(), 10000), Qt::TextWordWrap, text);
        // Fails if the long token has no place to break, because word wrapping lets such a token
        // run past the given width.
        EXPECT_LE(needed.width(), inside.width()) << qPrintable(text);
        EXPECT_LE(needed.height(), inside.height()) << qPrintable(text);
    }
    // TearDown removes only the stored language, so this setting is cleared by the test that made
    // it.
    QSettings().remove("VelkoraRestartServer");
}

// Every Dutch text that the program or the development server can show has an English and a
// French translation in the shipped table.
TEST(ShippedTable, TranslatesEverySourceText)
{
    QFile file(VELKORA_SOURCE_DIR "/native/NativeStrings.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const TranslationTable table = decodeTranslationTable(file.readAll());
    ASSERT_FALSE(table.isEmpty()) << "the shipped table does not decode";

    QStringList sources;
    // In the program: texts handed to L(), to a builder that translates them, or kept as a
    // message that is translated whenever it is shown.
    const QRegularExpression call(
        R"re(\b(?:L|label|fixedLabel|fieldRow|Message)\(\s*QStringLiteral\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))re");
    // Fixed texts of the window, given once with their target, and the menus' tables.
    const QRegularExpression fixedCall(
        R"re(\bsetFixedText\(\s*[\w\->.()]+,\s*QStringLiteral\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))re");
    // A menu table entry is recognised by its shape: an opening brace, a literal, a comma and then
    // a controller member or nullptr. An entry written in another form is not collected.
    const QRegularExpression menuEntry(
        R"re(\{("(?:[^"\\]|\\.)*"),\s*(?:&VelkoraController::\w+|nullptr))re");
    int fixedTexts = 0;
    const QRegularExpression piece(R"re("((?:[^"\\]|\\.)*)")re");
    const QRegularExpression platformCall(
        R"re(\bplatformSource\(\s*QStringLiteral\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\),\s*QStringLiteral\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\)\s*\))re");
    int platformTexts = 0;
    QDirIterator code(VELKORA_SOURCE_DIR "/app", {"*.cpp", "*.h"}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (code.hasNext()) {
        QFile source(code.next());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(source.readAll());
        // Adjacent literals are joined as the compiler joins them: "De server " "stopte" becomes
        // one key, "De server stopte". Escapes are not decoded, so the text is compared as it is
        // written in the source.
        const auto joined = [&](const QString &literal) {
            QString whole;
            for (auto part = piece.globalMatch(literal); part.hasNext();)
                whole += part.next().captured(1);
            return whole;
        };
        for (auto match = call.globalMatch(text); match.hasNext();)
            sources << joined(match.next().captured(1));
        for (const QRegularExpression *fixed : {&fixedCall, &menuEntry}) {
            for (auto match = fixed->globalMatch(text); match.hasNext();) {
                sources << joined(match.next().captured(1));
                ++fixedTexts;
            }
        }
        // Both wordings of a text that names the platform's places.
        for (auto match = platformCall.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            sources << joined(found.captured(1)) << joined(found.captured(2));
            ++platformTexts;
        }
    }
    // Lower bounds for the scan: if the code's way of writing these calls changes and a pattern
    // stops matching, the test fails here instead of passing with fewer texts.
    EXPECT_GT(sources.size(), 40) << "the scan of the program's texts found too little";
    EXPECT_GE(platformTexts, 4) << "the scan found too few texts with two wordings";
    EXPECT_GE(fixedTexts, 30) << "the scan found too few fixed texts and menu items";

    // In the development server: its one module of messages.
    QFile messages(VELKORA_SOURCE_DIR "/server/lib/messages.mjs");
    // This module may be absent, and its texts are then skipped. The launcher below is required.
    if (messages.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(messages.readAll());
        // Takes one entry per line, closed by the same kind of quote that opened it: a line such
        // as busy: 'Server bezet', yields "Server bezet". A text spread over several lines is not
        // collected.
        const QRegularExpression entry(R"re(^\s*\w+\s*:\s*(['"])(.*)\1\s*,?\s*$)re",
                                       QRegularExpression::MultilineOption);
        for (auto match = entry.globalMatch(text); match.hasNext();)
            sources << match.next().captured(2);
    }

    // The installed runtime's bin/node: its one line when no usable Node.js is found.
    QFile nodeLauncher(VELKORA_SOURCE_DIR "/packaging/node");
    ASSERT_TRUE(nodeLauncher.open(QIODevice::ReadOnly));
    const QRegularExpression message(R"re(^message='([^']+)'$)re",
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch nodeMessage =
        message.match(QString::fromUtf8(nodeLauncher.readAll()));
    ASSERT_TRUE(nodeMessage.hasMatch()) << "packaging/node has no message line";
    sources << nodeMessage.captured(1);

    // The same text may be used in several places; without this, a missing translation would be
    // reported once for each of them.
    sources.removeDuplicates();
    for (const QString &source : sources) {
        for (const QString language : {"en", "fr"}) {
            // Only the presence of the key is required. A translation may equal its source, as
            // "Stop server" does in English.
            EXPECT_TRUE(table.value(language).contains(source))
                << "no \"" << qPrintable(language) << "\" text for: " << qPrintable(source);
        }
    }
}

} // namespace
