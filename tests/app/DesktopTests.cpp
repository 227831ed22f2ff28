// At home on a Linux desktop: start at login, the wording, Qt's own dialogs in the chosen
// language, dark pop-ups and the names that screen readers hear, in each language.
#include "GLibDesktopEntry.h"
#include "LaunchedController.h"
#include "core/platform/AutostartEntry.h"
#include "core/ui/WindowFit.h"
#include "platform/Localisation.h"
#include "ui/LinkLabel.h"
#include "ui/Look.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velkora;

using namespace testing_support;

namespace {

// Checks the pure functions behind start at login, with fixed strings in and out and no file
// touched: the folder chosen, the quoting of the program, the entry written and the reading of its
// on/off state.
TEST(AutostartEntries, FolderEntryAndSwitch)
{
    // An absolute configuration folder is used as given. An empty or relative one falls back to
    // .config under the home folder, so "relative/cfg" gives /home/an/.config/autostart.
    EXPECT_EQ(autostartFolder("/home/an/.cfg", "/home/an"), "/home/an/.cfg/autostart");
    EXPECT_EQ(autostartFolder("", "/home/an"), "/home/an/.config/autostart");
    EXPECT_EQ(autostartFolder("relative/cfg", "/home/an"), "/home/an/.config/autostart");

    struct Exec
    {
        const char *path;
        const char *argument;
    };
    // A plain path stays bare, while a space, a dollar sign or a double quote puts it in double
    // quotes. The dollar and the quote then get two backslashes: one for the quoting of Exec, and
    // one more because the file format itself reads a backslash as an escape. A percent sign
    // starts a field code in Exec, so it is doubled instead, and that alone needs no quotes.
    const Exec execs[] = {
        {"/usr/bin/Velkora", "/usr/bin/Velkora"},
        {"/opt/My Apps/Velkora", R"("/opt/My Apps/Velkora")"},
        {"/opt/100%/Velkora", "/opt/100%%/Velkora"},
        {"/opt/a$b/Velkora", R"("/opt/a\\$b/Velkora")"},
        {R"(/opt/say "hi"/Velkora)", R"("/opt/say \\"hi\\"/Velkora")"},
    };
    for (const Exec &e : execs)
        EXPECT_EQ(desktopExecArgument(e.path), e.argument) << e.path;

    // The leading newline in the patterns below ties each key to the start of a line, so Exec= is
    // not found inside TryExec=. TryExec holds the bare program, without --hidden.
    const QByteArray entry = autostartEntry("/usr/bin/Velkora");
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nExec=/usr/bin/Velkora --hidden\n"));
    EXPECT_TRUE(entry.contains("\nTryExec=/usr/bin/Velkora\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(autostartEntryEnabled(entry));

    struct Switch
    {
        const char *entry;
        bool enabled;
    };
    // An entry counts as enabled unless its main group says otherwise, through Hidden=true or
    // GNOME's own key set to false. Spaces around the equals sign do not matter, and a Hidden in a
    // later group, here that of an action, is not the entry's own. Text without the [Desktop
    // Entry] header, the empty text included, is no entry and so counts as off.
    const Switch switches[] = {
        {"[Desktop Entry]\nExec=x\n", true},
        {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
        {"", false},
        {"Exec=x\n", false},
    };
    for (const Switch &s : switches)
        EXPECT_EQ(autostartEntryEnabled(s.entry), s.enabled) << s.entry;
}

// Programs under homes of awkward names: each entry is either written so that
// desktop-file-validate accepts it and GLib's loader (GNOME's session) checks exactly that
// program for TryExec and starts exactly it, or refused before anything is written.
TEST(AutostartEntries, AwkwardProgramPathsAreQuotedOrRefused)
{
    QTemporaryDir root;
    // The stand-in program says under which path and with which arguments it was started.
    const QString marker = root.filePath("started");
    // The program that GLib starts inherits this variable, which is how the script below learns
    // where to write.
    ScopedEnvironment markerVariable("VELKORA_TEST_MARKER", QFile::encodeName(marker));
    struct Case
    {
        const char *home;
        bool supported;
    };
    // These become folder names under the temporary root. The refused ones hold a percent sign, a
    // newline or a tab; quotes, backslashes, shell characters and letters outside ASCII must all
    // work. The percent paths are refused here although desktopExecArgument can double the sign:
    // the two functions answer separately.
    const Case cases[] = {
        {"plain", true},
        {"with space", true},
        {"say \"hi\"", true},
        {"it's", true},
        {"a$b `c` \\d", true},
        {"#hash ;semi & (par) <gt> ~tilde|pipe *star ?q", true},
        {"\u00fc \u00e9 \u2713", true},
        {"100%", false},
        {"100%%", false},
        {"two\nlines", false},
        {"tab\there", false},
    };
    // After the loop these hold the last supported case, the one with non-ASCII letters, for the
    // check with the program removed.
    QString lastProgram;
    QString lastEntry;
    for (const Case &c : cases) {
        const QString home = root.filePath(QString::fromUtf8(c.home));
        const QString program = home + "/bin/velkora";
        SCOPED_TRACE(c.home);
        // A refused path ends its turn here, before a folder or an entry has been made for it.
        EXPECT_EQ(autostartPathSupported(program), c.supported);
        if (!c.supported)
            continue;
        ASSERT_TRUE(QDir().mkpath(home + "/bin"));
        QFile executable(program);
        ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
        // The script writes its own path, a bar and its arguments joined by spaces. For the first
        // case that is the path ending in plain/bin/velkora, followed by |--hidden.
        executable.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > \"$VELKORA_TEST_MARKER\"\n");
        executable.close();
        // A newly written file is not executable, and without the owner's execute bit the TryExec
        // check would drop the entry.
        executable.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);

        const QString entryFile = home + "/nl.ostrandhaus.Velkora.desktop";
        QFile entry(entryFile);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(autostartEntry(program));
        entry.close();
        QProcess validate;
        validate.start("desktop-file-validate", {entryFile});
        ASSERT_TRUE(validate.waitForFinished(scaled(30000)));
        // The message after << is built just when the check fails, so on success the output is
        // still unread for the next line.
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().constData();
        // Nothing may be printed either: a remark that leaves the exit code at 0 still fails the
        // test.
        EXPECT_EQ(validate.readAll(), "");

        // The cases share one marker file. If it stayed, the wait below could be met by what the
        // previous program wrote.
        QFile::remove(marker);
        const std::optional<GLibDesktopEntry> loaded =
            loadAndLaunchWithGLib(QFile::encodeName(entryFile).toStdString());
        ASSERT_TRUE(loaded.has_value()) << "GLib dropped the entry";
        // TryExec must come back from GLib as the very path that went in, with the escaping
        // undone.
        EXPECT_EQ(QString::fromStdString(loaded->tryExec), program);
        ASSERT_TRUE(loaded->launched);
        QByteArray started;
        // The program runs on its own after the launch, so its marker is polled for. The shell
        // creates the file before printf fills it, which is why an empty file counts as not yet
        // started.
        EXPECT_TRUE(waitFor([&] {
            QFile file(marker);
            return file.open(QIODevice::ReadOnly) && !(started = file.readAll()).isEmpty();
        }));
        EXPECT_EQ(QFile::decodeName(started), program + "|--hidden");
        lastProgram = program;
        lastEntry = entryFile;
    }
    // Once the program is gone, its entry starts nothing.
    ASSERT_TRUE(QFile::remove(lastProgram));
    // The entry file itself is unchanged since it last worked. What makes GLib refuse it now is
    // the TryExec program that no longer exists.
    EXPECT_FALSE(loadAndLaunchWithGLib(QFile::encodeName(lastEntry).toStdString()).has_value());
}

TEST(WindowFit, TheDesignedSizeWhenItFitsElseTheRoomWithAScrollBar)
{
    // The arguments are the designed size, the height there is and the width of a scroll bar. A
    // height equal to the design still fits, so 840 in 840 needs no scroll bar. In 700 the height
    // shrinks to 700 and the width grows by the bar, 560 + 14 = 574. With 50 the height stops at
    // its floor of 200.
    EXPECT_EQ(fittedContentSize({560, 840}, 1000, 14), QSize(560, 840));
    EXPECT_EQ(fittedContentSize({560, 840}, 840, 14), QSize(560, 840));
    EXPECT_EQ(fittedContentSize({560, 840}, 700, 14), QSize(574, 700));
    EXPECT_EQ(fittedContentSize({560, 840}, 50, 14), QSize(574, 200));
}

// A launched controller with helpers that walk the languages and gather the widgets a user can
// meet. The helpers change process-wide language settings and the controller's state, so the tests
// rely on TearDown and on closing the sheet after use.
class Desktop : public LaunchedController
{
  protected:
    // The language sources are shared by the whole process. Without this reset the table and
    // language set by inEachLanguage would carry over into the next test.
    void TearDown() override { useDutchWithoutTable(); }

    // The first menu of the bar. Tests emit its aboutToShow to have the start at login item
    // refreshed, without showing the menu.
    QMenu *applicationMenu() const { return app->window->menuBar()->actions().at(0)->menu(); }

    // Switches to the shipped table and then to each language in turn, as the picker does.
    void inEachLanguage(const std::function<void(const QString &)> &check)
    {
        // The first function stands for the languages the system prefers, the second gives the
        // path of the translation table in the source tree.
        Localisation::setSources(
            {[] { return QStringList{"nl-NL"}; },
             [] { return QStringLiteral(VELKORA_SOURCE_DIR "/native/NativeStrings.json"); }});
        for (int index = 0; index < 3; ++index) {
            // Setting the index from code does not send the signal Qt keeps for a choice made by
            // the user, so the controller is told directly on the next line.
            app->languagePicker->setCurrentIndex(index);
            app->changeNativeLanguage();
            // The check gets the language the controller really switched to, not one assumed from
            // the index.
            const QString language = Localisation::nativeLanguage();
            SCOPED_TRACE(qPrintable(language));
            check(language);
        }
    }

    // The internet sheet open in its custom mode, over a server that counts as running.
    QDialog *openSheet()
    {
        // With the timer stopped, no tick can come between and replace the made-up connection and
        // running state set below.
        app->timer->stop();
        app->connection = {{"adminPort", 1}, {"adminUrl", "http://127.0.0.1:1/?key=k"}};
        app->update(true);
        app->showInternet();
        // The picker may be missing, and then the sheet is returned in whatever mode it opened.
        if (app->internetMode)
            app->internetMode->setCurrentIndex(2);
        return app->internetSheet;
    }

    // The widgets of the window are listed before the sheet opens, so those of the sheet are added
    // once, whether or not it is a child of the window. Opening the sheet also leaves the
    // controller in its running state, and the caller closes the sheet.
    QList<QWidget *> windowAndSheet()
    {
        QList<QWidget *> widgets{app->window};
        widgets += app->window->findChildren<QWidget *>();
        if (QDialog *sheet = openSheet()) {
            widgets << sheet;
            widgets += sheet->findChildren<QWidget *>();
        }
        return widgets;
    }
};

TEST_F(Desktop, StartAtLoginWritesAValidEntryAndFollowsTheFile)
{
    QTemporaryDir config;
    // Points the controller at a temporary configuration folder, so the test does not touch the
    // autostart entry of the person running it.
    ScopedEnvironment xdg("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString path = config.filePath("autostart/nl.ostrandhaus.Velkora.desktop");
    // Opening the menu is the moment at which the item reads the file. There is none yet, so it
    // must be unchecked.
    emit applicationMenu()->aboutToShow();
    ASSERT_FALSE(app->startAtLogin->isChecked());

    app->startAtLogin->trigger();
    EXPECT_TRUE(app->startAtLogin->isChecked());
    ASSERT_TRUE(QFileInfo(path).isFile());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();
    // The path is compared without quotes, so this holds as long as the test program lies in a
    // folder whose name needs no quoting.
    EXPECT_TRUE(written.contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() +
                                 " --hidden\n"))
        << written.constData();
    EXPECT_TRUE(QFileInfo(QCoreApplication::applicationFilePath()).isAbsolute());
    QProcess validate;
    validate.start("desktop-file-validate", {path});
    ASSERT_TRUE(validate.waitForFinished(scaled(30000)));
    // The exit code means something just after a normal exit, so a validator that crashed is ruled
    // out first.
    EXPECT_EQ(validate.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().constData();

    // Changed outside Velkora: the check mark follows the file when the menu opens.
    ASSERT_TRUE(QFile::remove(path));
    emit applicationMenu()->aboutToShow();
    EXPECT_FALSE(app->startAtLogin->isChecked());
    // The added line falls in the main group because the entry has no later group, so it turns the
    // entry off. Writing the first text again must turn it back on, which shows that nothing is
    // remembered from the previous reading.
    for (const auto &[contents, checked] :
         {std::pair{written, true}, std::pair{written + "Hidden=true\n", false},
          std::pair{written, true}}) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(contents), contents.size());
        file.close();
        emit applicationMenu()->aboutToShow();
        EXPECT_EQ(app->startAtLogin->isChecked(), checked) << contents.constData();
    }

    // The loop ended with the item checked, so this trigger switches it off. That deletes the
    // entry instead of marking it hidden.
    app->startAtLogin->trigger();
    EXPECT_FALSE(app->startAtLogin->isChecked());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(app->error->text(), "");

    // A FIFO in the entry's place is no entry, and reading it does not wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    emit applicationMenu()->aboutToShow();
    EXPECT_FALSE(app->startAtLogin->isChecked());
}

TEST_F(Desktop, AnUnwritableAutostartFolderLeavesTheItemUncheckedAndSaysWhy)
{
    // A file where the configuration folder should be: nobody, not even root, can make the
    // autostart folder in it.
    QTemporaryDir folder;
    const QString blocked = folder.filePath("blocked");
    QFile block(blocked);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    ScopedEnvironment xdg("XDG_CONFIG_HOME", blocked.toUtf8());

    // Triggering a checkable item flips its mark before the action is handled, so finding it
    // unchecked afterwards shows that the failure put the mark back.
    app->startAtLogin->trigger();
    EXPECT_FALSE(app->startAtLogin->isChecked());
    EXPECT_EQ(app->error->text(), "Start bij inloggen lukt niet: de map " + blocked +
                                      "/autostart is niet schrijfbaar.");
}

TEST_F(Desktop, NoShownTextNamesTheMacOrTheMenuBar)
{
    // The word boundaries keep "machine" from matching "Mac". They also keep "macOS" from matching
    // the first choice, hence its own place in the pattern.
    const QRegularExpression forbidden(R"(\bMac\b|macOS|menubalk|menu bar|barre des menus)",
                                       QRegularExpression::CaseInsensitiveOption);
    inEachLanguage([&](const QString &) {
        QStringList shown;
        // Tool tips and accessible names are taken from all widgets, hidden ones too, and the
        // casts below add the text that each kind of widget shows.
        for (QWidget *widget : windowAndSheet()) {
            shown << widget->toolTip() << widget->accessibleName() << widget->windowTitle();
            if (auto *label = qobject_cast<QLabel *>(widget))
                shown << label->text();
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                shown << button->text();
            if (auto *field = qobject_cast<QLineEdit *>(widget))
                shown << field->text() << field->placeholderText();
            if (auto *link = dynamic_cast<LinkLabel *>(widget))
                shown << link->text();
            if (auto *picker = qobject_cast<QComboBox *>(widget)) {
                // Takes the items of the closed list as well, not just the one now chosen.
                for (int i = 0; i < picker->count(); ++i)
                    shown << picker->itemText(i);
            }
        }
        QList<QMenu *> menus{app->statusMenu};
        for (QAction *top : app->window->menuBar()->actions())
            menus << top->menu();
        for (QMenu *menu : menus) {
            shown << menu->title();
            for (QAction *item : menu->actions())
                shown << item->text() << item->toolTip();
        }
        shown << app->statusItem->toolTip();
        // Guards the loop below, which would pass without testing anything if the gathering had
        // found no text.
        EXPECT_GT(shown.join("").size(), 1000);
        for (const QString &text : shown)
            EXPECT_FALSE(text.contains(forbidden)) << qPrintable(text);
        // The sheet is closed before the language changes, and windowAndSheet opens it again on
        // the next turn.
        app->closeInternet();
    });
}

// What a screen reader says a field is: the label it is labelled by, else its own name. (On Linux
// Qt names a picker by its current item and gives its label as the "labelled by" relation.)
QString heardName(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    // The relation yields pairs of the other widget and the kind of relation. The first label with
    // a name wins; empty ones are passed over.
    for (const auto &[other, relation] : accessible->relations(QAccessible::Label)) {
        const QString label = other->text(QAccessible::Name);
        if (!label.isEmpty())
            return label;
    }
    return accessible->text(QAccessible::Name);
}

// What a screen reader hears as a picker's value: Orca reads its text (or a selected child),
// other readers its value; whichever the bridge offers must be the item shown.
QString heardValue(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    // A widget with a text interface is heard through its full text, from 0 up to its character
    // count. Its value is the fallback when there is no such interface.
    if (QAccessibleTextInterface *text = accessible->textInterface())
        return text->text(0, text->characterCount());
    return accessible->text(QAccessible::Value);
}

TEST_F(Desktop, EveryFieldIsNamedByItsLabelNotByItsValue)
{
    inEachLanguage([&](const QString &language) {
        const QList<QWidget *> widgets = windowAndSheet();
        int fields = 0;
        for (QWidget *widget : widgets) {
            // A link label counts as a field too, since it shows a value that needs a name beside
            // it.
            if (!qobject_cast<QLineEdit *>(widget) && !qobject_cast<QComboBox *>(widget) &&
                !dynamic_cast<LinkLabel *>(widget))
                continue;
            ++fields;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            // A failed ASSERT leaves the lambda, not the test, so the remaining languages are
            // still checked.
            ASSERT_NE(accessible, nullptr);
            const QString name = heardName(widget);
            const QString value = accessible->text(QAccessible::Value);
            EXPECT_FALSE(name.trimmed().isEmpty()) << widget->metaObject()->className();
            // A picker that announced "English" as its name would tell the listener the choice but
            // not what is being chosen.
            EXPECT_NE(name, value) << qPrintable(name);
            if (auto *picker = qobject_cast<QComboBox *>(widget)) {
                // Heard with its item, whichever way it is asked.
                EXPECT_EQ(heardValue(picker), value) << qPrintable(name);
                EXPECT_EQ(value, picker->currentText()) << qPrintable(name);
            }
        }
        // Makes sure the loop met the fields of both the window and the sheet, and did not pass by
        // skipping them.
        EXPECT_GE(fields, 10);

        const auto nameOf = heardName;
        // L takes the Dutch text as its key, so the expected names below follow the language of
        // the current turn.
        const auto L = VelkoraController::L;
        EXPECT_EQ(nameOf(app->port), L("Deelnemerspoort"));
        EXPECT_EQ(nameOf(app->adminPort), L("Beheerpoort"));
        EXPECT_EQ(nameOf(app->interface), L("Netwerk"));
        EXPECT_EQ(nameOf(app->shareInterface), L("Lokale link delen via"));
        EXPECT_EQ(nameOf(app->link), L("Deelnemerslink"));
        EXPECT_EQ(nameOf(app->internetLink), L("Internetlink"));
        EXPECT_EQ(nameOf(app->customInput), L("Eigen HTTPS-adres"));
        EXPECT_EQ(nameOf(app->internetMode), L("Verbinding"));
        EXPECT_EQ(nameOf(app->languagePicker), L("Taal"));
        // Each picker still says what is chosen, in the new language.
        EXPECT_EQ(heardValue(app->languagePicker),
                  QStringList({"Nederlands", "English", "Français"})
                      .value(QStringList({"nl", "en", "fr"}).indexOf(language)));
        // Index 1 is this computer alone and index 0 is all local networks. The value must change
        // with the index, in the current language.
        app->interface->setCurrentIndex(1);
        EXPECT_EQ(heardValue(app->interface), L("Alleen deze computer"));
        app->interface->setCurrentIndex(0);
        EXPECT_EQ(heardValue(app->interface), L("Alle lokale netwerken"));
        app->closeInternet();
    });
}

// The value heard follows the picker however it changes: by the keyboard, by the mouse in its
// list, and by the program (a saved address that no network carries any more).
TEST_F(Desktop, APickersValueFollowsTheKeyboardTheMouseAndTheProgram)
{
    app->update(false);
    app->window->activateWindow();
    // Keys reach a widget that has the focus, and a widget gets the focus just in an active
    // window, so both are awaited before the first key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    QComboBox *picker = app->interface;
    picker->setCurrentIndex(0);
    picker->setFocus();
    ASSERT_TRUE(waitFor([&] { return picker->hasFocus(); }));
    // With the list closed, Down moves the choice itself from item 0 to item 1.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(heardValue(picker), "Alleen deze computer");

    picker->showPopup();
    QAbstractItemView *list = picker->view();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    // visualRect is given in the coordinates of the viewport, so the click goes to the viewport
    // and not to the list around it.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }));
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(heardValue(picker), "Alle lokale netwerken");

    // The saved address belongs to none of the networks on offer. The picker must then show it as
    // an unavailable item, rather than silently choosing another network.
    QFile saved(data.file("server-config.json"));
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
    saved.write(R"({"port": 3210, "adminPort": 3211, "host": "10.255.0.7"})");
    saved.close();
    app->applySavedConfiguration();
    EXPECT_EQ(heardValue(picker), "Niet beschikbaar · 10.255.0.7");
}

// A hostile item (a network or Wi-Fi name is anyone's to choose) is heard as plain text, cut
// where the picker cuts it; nothing in it reaches the bridge as markup or a line of its own.
TEST_F(Desktop, HostilePickerItemsAreHeardAsPlainText)
{
    app->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window));
    QComboBox *picker = app->shareInterface;
    struct Case
    {
        const char *name;
        QString item;
    };
    // The last case mixes a newline, a tab, an escape sequence, a carriage return and the Unicode
    // line separator, each of which could break the text into lines or be acted on by a terminal.
    const Case cases[] = {
        {"very long", QString(5000, QLatin1Char('W'))},
        {"empty", QString()},
        {"markup", "<b>bold</b><img src=x> &amp;"},
        {"control characters", QString("wlan\n0\t\x1b[31m\r") + QChar(0x2028) + "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        picker->clear();
        picker->addItem(c.item);
        picker->setCurrentIndex(0);
        const QString heard = heardValue(picker);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(picker);
        // Both ways of asking, through the text interface and through the value, must give the
        // same cleaned text.
        EXPECT_EQ(accessible->text(QAccessible::Value), heard);
        EXPECT_EQ(accessible->text(QAccessible::Name), "Lokale link delen via");
        // The line separator U+2028 is not in the category of control characters, so it is tested
        // by itself.
        for (const QChar ch : heard)
            EXPECT_FALSE(ch.category() == QChar::Other_Control || ch == QChar(0x2028))
                << "control character " << int(ch.unicode());
        // As wide as the picker shows it, at most.
        EXPECT_LE(picker->fontMetrics().horizontalAdvance(heard), picker->width());
        if (c.item.isEmpty()) {
            EXPECT_TRUE(heard.isEmpty());
        }
        // Just the start is compared, because the end may be cut off to fit the picker.
        if (c.item.startsWith('<')) {
            EXPECT_TRUE(heard.startsWith("<b>bold</b>")) << "markup is text to hear";
        }
        // The 5000 letters cannot fit, so the text heard must be cut as on screen: it begins with
        // the letters and ends in an ellipsis.
        if (c.item.size() > 1000) {
            EXPECT_TRUE(heard.startsWith("WWW") && heard.endsWith(QChar(0x2026)))
                << qPrintable(heard.left(20));
        }
    }
    picker->clear();
}

TEST_F(Desktop, MenusAndPopUpListsAreDark)
{
    const QColor dark = Look::darkPalette().color(QPalette::Window);
    // The palette of the application itself must not be the light default, since widgets made
    // later take their colours from it.
    ASSERT_NE(QPalette().color(QPalette::Window), QColor(Qt::white));
    QList<QWidget *> popups{app->statusMenu, app->languagePicker->view(), app->interface->view(),
                            app->shareInterface->view()};
    for (QAction *top : app->window->menuBar()->actions())
        popups << top->menu();
    // Qt hands the caller a new menu to own, so the pointer deletes it at the end of the test.
    std::unique_ptr<QMenu> context(app->port->createStandardContextMenu());
    popups << context.get();
    for (QWidget *popup : popups) {
        EXPECT_EQ(popup->palette().color(QPalette::Window), dark)
            << popup->metaObject()->className();
        EXPECT_EQ(popup->palette().color(QPalette::WindowText), Look::label)
            << popup->metaObject()->className();
    }
}

// The brightest grey in a part of a grabbed widget: text drawn in white reaches near 255, text
// in the disabled colour (a quarter of white over the dark background) stays far below.
int brightest(const QImage &image, const QRect &part)
{
    // The part must lie inside the image. QRect's bottom and right are the last row and column
    // within it, hence the <= in the loops. An empty part gives 0, which reads as dark.
    int most = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            most = std::max(most, qGray(image.pixel(x, y)));
    return most;
}

TEST_F(Desktop, DisabledItemsAndButtonsAreDrawnInTheDisabledColour)
{
    const QPalette palette = Look::darkPalette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        EXPECT_NE(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role))
            << role;
        // 64 out of 255 is the quarter of white that brightest counts on.
        EXPECT_EQ(palette.color(QPalette::Disabled, role).alpha(), 64) << role;
    }

    // The server stopped: in the tray menu and the window's menu Stop is disabled, Start not.
    app->timer->stop();
    app->update(false);
    // Returns null when no item has that text. The cast gives both returns the same type, which
    // the lambda needs to deduce its own.
    const auto itemsOf = [](QMenu *menu, const QString &text) {
        for (QAction *item : menu->actions()) {
            if (item->text() == text)
                return item;
        }
        return static_cast<QAction *>(nullptr);
    };
    QList<QMenu *> menus{app->statusMenu};
    for (QAction *top : app->window->menuBar()->actions())
        menus << top->menu();
    int disabledSeen = 0;
    for (QMenu *menu : menus) {
        // The menu has not been shown, so its style and size must be settled first; otherwise the
        // picture and the item positions would not match what a user sees.
        menu->ensurePolished();
        menu->adjustSize();
        const QImage image = menu->grab().toImage();
        for (QAction *item : menu->actions()) {
            if (item->isSeparator() || item->text().isEmpty())
                continue;
            // Two pixels are trimmed from each side, so that a frame or a neighbouring item does
            // not count as text.
            const int most = brightest(image, menu->actionGeometry(item).adjusted(2, 2, -2, -2));
            // The limits leave a wide gap between the two colours. Over a background grey of 40,
            // for example, a quarter of white gives about 40 + 215 × 64 / 255 = 94, well under
            // 140, while full white passes 200.
            if (item->isEnabled()) {
                EXPECT_GT(most, 200) << qPrintable(item->text());
            } else {
                EXPECT_LT(most, 140) << qPrintable(item->text());
                ++disabledSeen;
            }
        }
    }
    // At least the Stop items of the tray menu and the window's menu must have been seen as
    // disabled.
    EXPECT_GE(disabledSeen, 2);
    ASSERT_NE(itemsOf(app->statusMenu, "Stop server"), nullptr);
    EXPECT_FALSE(itemsOf(app->statusMenu, "Stop server")->isEnabled());

    // A context menu (nothing to undo in an empty field) and a disabled button.
    std::unique_ptr<QMenu> context(app->port->createStandardContextMenu());
    context->ensurePolished();
    context->adjustSize();
    const QImage contextImage = context->grab().toImage();
    for (QAction *item : context->actions()) {
        if (item->isSeparator() || item->isEnabled())
            continue;
        EXPECT_LT(brightest(contextImage, context->actionGeometry(item).adjusted(2, 2, -2, -2)),
                  140)
            << qPrintable(item->text());
    }
    ASSERT_FALSE(app->stop->isEnabled());
    ASSERT_TRUE(app->start->isEnabled());
    // The trim is three pixels here, to leave the edge of the button out of the measurement.
    EXPECT_LT(brightest(app->stop->grab().toImage(), app->stop->rect().adjusted(3, 3, -3, -3)),
              140);
    EXPECT_GT(brightest(app->start->grab().toImage(), app->start->rect().adjusted(3, 3, -3, -3)),
              200);
}

TEST_F(Desktop, QtsFolderDialogSpeaksTheChosenLanguage)
{
    // Opens the import panel, reads the text of its Cancel button and closes it again. A missing
    // panel or button box comes back as a telling text, so the comparison fails with a reason
    // instead of a crash.
    const auto cancelText = [&]() -> QString {
        app->importPrevious();
        auto *panel = app->window->findChild<QFileDialog *>();
        if (!panel)
            return "no panel";
        auto *buttons = panel->findChild<QDialogButtonBox *>();
        QString text = buttons ? buttons->button(QDialogButtonBox::Cancel)->text() : "no buttons";
        panel->reject();
        // Deleted at once, so that the next call cannot find this old panel among the window's
        // children.
        delete panel;
        // The ampersand marks the keyboard shortcut and is not part of the word.
        return text.remove('&');
    };
    // French comes up twice, with English in between, to show that a later language replaces the
    // earlier one in either direction. The run ends in Dutch.
    for (const int index : {2, 1, 2, 0}) {
        app->languagePicker->setCurrentIndex(index);
        app->changeNativeLanguage();
        EXPECT_EQ(cancelText(), QStringList({"Annuleren", "Cancel", "Annuler"}).at(index)) << index;
    }
    // Without Qt's translations the dialogs stay in English, and nothing fails.
    EXPECT_FALSE(Localisation::installQtTranslations("fr", "/nonexistent/translations"));
    // The language was Dutch just before, so "Cancel" also shows that the failed call took the
    // Dutch texts of Qt away.
    EXPECT_EQ(cancelText(), "Cancel");
    // Puts the Dutch texts back, as the translations installed in the application outlast this
    // test.
    EXPECT_TRUE(Localisation::installQtTranslations("nl"));
}

} // namespace
