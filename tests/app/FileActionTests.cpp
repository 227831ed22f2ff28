// Import of a previous installation through the real launcher, and what the file and web
// actions open.
#include "LaunchedController.h"
#include "OpenedUrls.h"
#include "platform/Localisation.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

// A launched controller whose opened addresses are recorded in a list, so the tests can compare
// what would have reached the desktop.
class FileActions : public LaunchedController
{
  protected:
    // Null when no panel is open, which the tests use to show that an import was refused.
    QFileDialog *panel() const { return app->window->findChild<QFileDialog *>(); }

    OpenedUrls opened;
};

TEST_F(FileActions, ImportWhileRunningOrBusyIsRefusedWithoutAPanel)
{
    // The error line is cleared first, so the message found must come from this very call.
    const auto refused = [&] {
        app->error->setText(QString());
        app->importPrevious();
        EXPECT_EQ(app->error->text(), "Stop eerst de huidige Velkora-server.");
        EXPECT_EQ(panel(), nullptr);
    };
    app->update(true);
    refused();
    app->update(false);
    // Keeps a launcher run under way for the rest of the test, so the controller is busy although
    // the server is not running.
    HeldRun start(runtime, *app.controller);
    ASSERT_TRUE(start.waiting()) << "no launcher run under way";
    refused();
}

TEST_F(FileActions, ImportBringsThePreviousDataInAndShowsItsSettings)
{
    runtime.useRealLauncher();
    QTemporaryDir previousParent;
    // The space and the accented letter show that the path reaches the launcher as one unbroken
    // argument.
    const QString previous = previousParent.filePath("vorige Velkora é");
    ASSERT_TRUE(QDir().mkpath(previous));
    QFile config(previous + "/server-config.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"port": 5555, "adminPort": 5556, "host": "127.0.0.1"})");
    config.close();

    app->importPrevious();
    QFileDialog *chooser = panel();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(chooser->isModal());
    chooser->setDirectory(previousParent.path());
    chooser->selectFile(previous);
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(chooser)->accept(); // as the confirm button does

    // The launcher is a separate process, so the result is waited for: one run recorded and the
    // controller no longer busy.
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() == 1 && !app->busy; }, 30000));
    EXPECT_EQ(runtime.runs()[0].arguments.mid(1), QStringList({"--import-data", previous}));
    EXPECT_EQ(app->error->text(), "Gegevens geïmporteerd.");
    EXPECT_EQ(app->port->text(), "5555");
    EXPECT_EQ(app->adminPort->text(), "5556");
    EXPECT_EQ(app->interface->currentIndex(), 1);
    EXPECT_TRUE(QFile::exists(data.file("server-config.json")));
}

TEST_F(FileActions, AFailedImportShowsTheLaunchersMessageAndReloadsNothing)
{
    // The launcher's run is scripted to print this message and end with exit code 1, which marks
    // the import as failed.
    runtime.script("De gekozen map bevat geen Velkora-gegevens.\n", 1);
    QTemporaryDir empty;
    // 4100 stands in the field and in no saved file, so it survives just as long as the settings
    // are not loaded again.
    app->port->setText("4100");
    app->importPrevious();
    ASSERT_NE(panel(), nullptr);
    panel()->selectFile(empty.path());
    static_cast<QDialog *>(panel())->accept();
    ASSERT_TRUE(waitFor([&] { return runtime.runCount() == 1 && !app->busy; }, 30000));
    EXPECT_EQ(app->error->text(), "De gekozen map bevat geen Velkora-gegevens.");
    EXPECT_EQ(app->port->text(), "4100");
}

TEST_F(FileActions, ACancelledPanelDoesNothing)
{
    app->importPrevious();
    ASSERT_NE(panel(), nullptr);
    // Cancelling must leave no trace: no launcher run, no busy state and no message.
    panel()->reject();
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(runtime.runCount(), 0);
    EXPECT_EQ(app->error->text(), QString());
}

// The data folder lives in ~/.local/share: the import panel lists hidden folders.
TEST_F(FileActions, ThePanelShowsHiddenFolders)
{
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(".local/share/Velkora"));
    ASSERT_TRUE(QDir(home.path()).mkpath("Visible"));
    app->importPrevious();
    QFileDialog *dialog = panel();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(home.path());
    // The name Qt gives the file list inside its own dialog.
    auto *list = dialog->findChild<QListView *>("listView");
    ASSERT_NE(list, nullptr);
    // Reads the names below the folder now shown; the model may hold other folders too, hence the
    // root index.
    const auto shown = [&] {
        QStringList names;
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row)
            names << list->model()->index(row, 0, root).data().toString();
        return names;
    };
    // The dialog reads folders in the background, so the test waits for the ordinary folder before
    // it looks for the hidden one.
    EXPECT_TRUE(waitFor([&] { return shown().contains("Visible"); }));
    EXPECT_TRUE(shown().contains(".local")) << qPrintable(shown().join(", "));
    dialog->reject();
}

TEST_F(FileActions, DataFolderIsCreatedThenOpened)
{
    // Several levels are missing, so opening the folder has to create the whole path.
    const QString nested = data.file("not/yet/there");
    ScopedEnvironment elsewhere("VELKORA_DATA_DIR", nested.toUtf8());
    app->openData();
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(nested)});
}

TEST_F(FileActions, LogOpensOnlyWhenItExists)
{
    // With no log yet nothing is opened, and the same call works once the file is there.
    app->openLog();
    EXPECT_TRUE(opened.urls.isEmpty());
    data.write("server.log", "started\n");
    app->openLog();
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(data.file("server.log"))});
}

TEST_F(FileActions, AdminPageOpensOnlyForARunningServerWithAWebAddress)
{
    const QString admin = "http://127.0.0.1:3211/?key=abc";
    // The address is a good one, so it is the stopped server that keeps the page closed.
    app->connection = {{"adminUrl", admin}};
    app->update(false);
    app->openAdmin();
    EXPECT_TRUE(opened.urls.isEmpty());

    HttpStub stub;
    pollOwnServer(stub);
    // Kept as the starting point, so that each turn below changes just the admin address.
    const QJsonObject ours = app->connection;
    // A number instead of text, text that is no address, and two schemes that are not web pages.
    // The desktop would hand the last two to other programs, so none of the four may be opened.
    for (const QJsonValue &unusable :
         {QJsonValue(5), QJsonValue("not a url ::"), QJsonValue("file:///etc/passwd"),
          QJsonValue("javascript:alert(1)")}) {
        app->connection = ours;
        app->connection.insert("adminUrl", unusable);
        app->openAdmin();
    }
    EXPECT_TRUE(opened.urls.isEmpty());

    app->connection = ours;
    app->connection.insert("adminUrl", admin);
    app->openAdmin();
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(admin)});
}

TEST_F(FileActions, WebsitesFollowTheLanguage)
{
    Localisation::setNativeLanguage("en");
    app->openWebsite();
    Localisation::setNativeLanguage("fr");
    app->openWebsite();
    Localisation::setNativeLanguage("nl");
    app->openWebsite();
    app->openOstrandhaus();
    // Reset before the first ASSERT, which would leave the test early and let the language leak
    // into the next one.
    useDutchWithoutTable();
    // The count comes first, as the lines below index up to 3.
    ASSERT_EQ(opened.urls.size(), 4);
    const QUrl website(VELKORA_PRODUCT_WEBSITE_FOR_TESTS);
    // English and French have their own path on the site; Dutch is the bare address.
    EXPECT_EQ(opened.urls[0], QUrl(website.toString() + "/en"));
    EXPECT_EQ(opened.urls[1], QUrl(website.toString() + "/fr"));
    EXPECT_EQ(opened.urls[2], website);
    EXPECT_EQ(opened.urls[3].scheme(), "https");
    EXPECT_TRUE(opened.urls[3].path().isEmpty());
}

// What reaches the log while one of these lives.
class RecordedWarnings
{
  public:
    // Installing a handler returns the one before it, which the destructor puts back, so recorders
    // must end in the reverse order of their making.
    RecordedWarnings() { previous = qInstallMessageHandler(record); }
    ~RecordedWarnings() { qInstallMessageHandler(previous); }

    // Qt takes a plain function as handler, with no object to write to, so the lines are static.
    // They outlast the recorder, and a test must clear them before it counts on them.
    static inline QStringList lines;

  private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // Other kinds of message are dropped while recording and are not passed on to the previous
        // handler.
        if (type == QtWarningMsg)
            lines << QString::fromLatin1(context.category) + QStringLiteral(": ") + text;
    }

    QtMessageHandler previous;
};

// No handler and no desktop (the offscreen platform opens nothing): each action says so in the
// error line and logs a warning that names what it could not open, never its address.
class FileActionsWithoutADesktop : public LaunchedController
{
};

TEST_F(FileActionsWithoutADesktop, EachFailureIsToldAndLogged)
{
    data.write("server.log", "started\n");
    HttpStub stub;
    // The admin page opens just for a running server, so one is faked here, with a key in its
    // address that must not turn up in the log.
    pollOwnServer(stub, {{"adminUrl", "http://127.0.0.1:3211/?key=secretkey"}});
    struct Case
    {
        const char *name;
        std::function<void()> act;
        const char *line;
        const char *logged;
    };
    // Each case has the action, the Dutch line the user sees and the words that name the target in
    // the log.
    const Case cases[] = {
        {"data folder", [&] { app->openData(); }, "Kon de gegevensmap niet openen.",
         "the data folder"},
        {"log", [&] { app->openLog(); }, "Kon het serverlog niet openen.", "the server log"},
        {"admin", [&] { app->openAdmin(); }, "Kon de beheerpagina niet openen.", "the admin page"},
        {"website", [&] { app->openWebsite(); }, "Kon de Velkora-website niet openen.",
         "the product website"},
        {"maker", [&] { app->openOstrandhaus(); }, "Kon de website van Ostrandhaus niet openen.",
         "the maker's website"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app->error->clear();
        // Lives for one turn, so the usual handler is back before the next case starts.
        RecordedWarnings warnings;
        RecordedWarnings::lines.clear();
        c.act();
        EXPECT_EQ(app->error->text(), c.line);
        const QString expected =
            QStringLiteral("velkora.supervision: the desktop could not open ") + c.logged;
        // The category before the colon comes from the recorder, so this checks under which name
        // the warning was logged as well as its wording.
        EXPECT_TRUE(RecordedWarnings::lines.contains(expected))
            << qPrintable(RecordedWarnings::lines.join('\n'));
        // Ours; Qt's own offscreen warning names the address it was given.
        EXPECT_FALSE(RecordedWarnings::lines.filter(QRegularExpression("^velkora\\."))
                         .join('\n')
                         .contains("secretkey"));
    }

    // In English and French from the shipped table.
    Localisation::setSources(
        {[] { return QStringList{"en"}; },
         [] { return QStringLiteral(VELKORA_SOURCE_DIR "/native/NativeStrings.json"); }});
    // The same failures again in two other languages, to show that the lines are looked up in the
    // table.
    Localisation::setNativeLanguage("en");
    app->openData();
    EXPECT_EQ(app->error->text(), "Could not open the data folder.");
    Localisation::setNativeLanguage("fr");
    app->openLog();
    EXPECT_EQ(app->error->text(), "Impossible d’ouvrir le journal du serveur.");
    useDutchWithoutTable();
}

} // namespace
