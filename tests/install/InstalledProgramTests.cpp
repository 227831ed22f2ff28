// The installed program: the tree from `cmake --install` and the unpacked Debian package hold
// every file, and the program started from them finds its runtime, table and data folder, runs
// the real server from its window under a virtual display, and answers its command line.
#include "TestSupport.h"

#include "core/localisation/Translations.h"
#include "core/network/ServerConfiguration.h"
#include "platform/Localisation.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>

using namespace velkora;

using namespace testing_support;

namespace {

// The build passes this folder in. The tests expect the two trees in it, and beside them the
// package itself as velkora.deb and its control and contents listings as text files.
const QString trees = QStringLiteral(VELKORA_INSTALL_TREES);
const QString applicationId = QStringLiteral(VELKORA_APPLICATION_ID);
// Xdotool::visible matches the whole title, so any change to the window's title has to be made
// here too.
const QString windowTitle = QStringLiteral("Velkora Server");

struct Tree
{
    const char *name;
    const char *prefix; // below the trees' folder
};

const Tree installedTree{"installed", "prefix"};
const Tree packageTree{"package", "unpacked/usr"};

QString prefixOf(const Tree &tree)
{
    return QDir(trees).filePath(QString::fromLatin1(tree.prefix));
}

// The defaults describe a program that could not be started: not ended, exit code -1 and no
// output. A test that checks only the output for something absent would pass on them, so check
// ended or the exit code as well.
struct Finished
{
    bool ended = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end and blocks meanwhile, collecting both output channels. A program that
// must stay up beside the test, such as the window, needs a QProcess of its own instead.
Finished run(const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished result;
    if (!process.waitForStarted(scaled(10000)))
        return result;
    result.ended = process.waitForFinished(scaled(timeoutMs));
    // On a timeout the program is killed and waited for, so that it is gone before the QProcess is
    // destroyed and the output it wrote until then can still be read. The result keeps ended as
    // false.
    if (!result.ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    // QProcess has a meaningful exit code only after a normal exit. A crash or the kill above
    // therefore gives -1, which no expected status in these tests equals.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Gives an empty object for a file that is missing, larger than 1 MiB or not valid JSON. A caller
// can therefore poll a file that is still being written and simply look for the key it needs.
QJsonObject readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1 << 20)
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

struct Answer
{
    // Stays 0 when no HTTP answer came, so a refused connection and a timeout both fail a
    // comparison with 200.
    int status = 0;
    QByteArray body;
};

// Sends one request and waits for its answer. Any method other than POST is sent as GET, and the
// body is then ignored.
Answer request(const QString &method, const QUrl &url, const QByteArray &body = {},
               const QByteArray &key = {})
{
    QNetworkAccessManager manager;
    // The requests go to this computer's own server, so a proxy set for the session must not come
    // between.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setTransferTimeout(scaled(10000));
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply =
        method == QLatin1String("POST") ? manager.post(request, body) : manager.get(request);
    Answer answer;
    // The reply finishes through the event loop of this thread, so the wait has to keep that loop
    // turning. After a timeout the answer keeps its status 0 and empty body.
    if (waitFor([&] { return reply->isFinished(); }, 15000)) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // At most 1 MiB is taken, whatever length the server sends.
        answer.body = reply->read(1 << 20);
    }
    // Deleted before the manager, which is its parent and leaves scope after it. No handler of the
    // reply is running here, so a direct delete is enough.
    delete reply;
    return answer;
}

// One Xvfb of our own: the first free display, found by the server itself. Cases start and
// end their displays side by side, so a display counts only once a client has been let in; one
// that turns a client away is stopped and another started. No reset when the last client
// leaves: xdotool's short visits would otherwise reset the server under a starting program.
class VirtualDisplay
{
  public:
    bool start()
    {
        // Each attempt is a whole new server with a display number of its own. The stop between
        // attempts is needed because a QProcess that is still running cannot be started again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (launch() && acceptsClients())
                return true;
            stop();
        }
        return false;
    }

    ~VirtualDisplay() { stop(); }

    // The display as DISPLAY takes it, for example \":5\" when the server wrote 5. Use it only
    // after start() has returned true: a failed attempt can leave its name behind.
    QString name;

  private:
    bool launch()
    {
        // With -displayfd 1 the server picks a free display number itself and writes it to
        // standard output once it is ready, so no number has to be guessed here.
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("-noreset")});
        if (!xvfb.waitForStarted(scaled(10000)))
            return false;
        // Ends at the first full line or when the server stops running. In the second case there
        // may be no line, and the check for an empty number below turns that into a failed launch.
        if (!waitFor([&] { return xvfb.canReadLine() || xvfb.state() != QProcess::Running; },
                     30000))
            return false;
        const QByteArray number = xvfb.readLine().trimmed();
        if (number.isEmpty())
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }

    bool acceptsClients() const
    {
        // xcb_connect gives a connection object even when connecting failed, with the error stored
        // in it. It therefore has to be asked for its error, and disconnected in both cases to
        // free it.
        xcb_connection_t *connection = xcb_connect(qPrintable(name), nullptr);
        const bool accepted = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        // The accepted connection alone is not enough: if our own server has ended, another one
        // could be answering under the same number.
        return accepted && xvfb.state() == QProcess::Running;
    }

    void stop()
    {
        if (xvfb.state() == QProcess::NotRunning)
            return;
        // Xvfb ends by itself on this signal and removes its lock file and socket, which leaves
        // the display number free. The kill is only for a server that does not react within ten
        // seconds.
        xvfb.terminate();
        if (!xvfb.waitForFinished(10000))
            xvfb.kill();
        // Collects the process after the kill; when it has already ended, this returns at once.
        xvfb.waitForFinished(5000);
    }

    QProcess xvfb;
};

// A user of the installed program: a home of their own, English, no VELKORA_DATA_DIR.
class InstalledUser
{
  public:
    InstalledUser()
    {
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QDir(home.path()).mkpath(QStringLiteral("tmp"));
        // Only the owner may enter the folder, as XDG_RUNTIME_DIR demands. Qt complains about
        // other permissions on standard error, which the command line tests compare to the letter.
        QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                        QFileDevice::WriteOwner |
                                                                        QFileDevice::ExeOwner);
    }

    // Built up from nothing instead of copied from the session, so that settings of whoever runs
    // the tests, such as XDG_DATA_HOME or VELKORA_DATA_DIR, cannot reach the program.
    QProcessEnvironment environment(const QString &display) const
    {
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        QProcessEnvironment env;
        // PATH finds the tools, the bus address leads to the session's secret store and the last
        // three carry the sanitizers' settings. One that the session does not have is left unset,
        // which differs from an empty value.
        for (const char *name : {"PATH", "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "LSAN_OPTIONS",
                                 "UBSAN_OPTIONS"}) {
            if (system.contains(QString::fromLatin1(name)))
                env.insert(QString::fromLatin1(name), system.value(QString::fromLatin1(name)));
        }
        env.insert(QStringLiteral("HOME"), home.path());
        // Per-user sockets and locks: this user's own, so cases running side by side never
        // meet each other's Velkora.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en_US:en"));
        // An empty display leaves out both variables, so the program meets a session without any
        // display. Otherwise Qt is held to X11, because the window has to appear on the virtual
        // display where xdotool looks for it.
        if (!display.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), display);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        return env;
    }

    // The usual data folder below HOME. It holds because environment() sets HOME and passes no
    // XDG_DATA_HOME on.
    QString dataFolder() const { return home.filePath(QStringLiteral(".local/share/Velkora")); }

    // Removed together with this object, so declare the user before the programs that run in this
    // home: they are then destroyed first.
    QTemporaryDir home;
};

class Xdotool
{
  public:
    // Takes the same environment as the program under test, since DISPLAY in it decides which
    // windows are seen.
    explicit Xdotool(QProcessEnvironment environment) : env(std::move(environment)) {}

    Finished operator()(const QStringList &arguments, int timeoutMs = 15000) const
    {
        return run(QStringLiteral("xdotool"), arguments, env, timeoutMs);
    }

    // The ids of the visible windows with this exact name.
    QStringList visible(const QString &name) const
    {
        const Finished found = (*this)(
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             QStringLiteral("^%1$").arg(QRegularExpression::escape(name))});
        return found.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString waitForWindow(const QString &name, int timeoutMs = 30000) const
    {
        QStringList ids;
        // The condition fills the list as it tests it, so the ids of the last search are still
        // there after the wait. On a timeout the list is empty and value(0) gives an empty string,
        // which callers must check.
        waitFor([&] { return !(ids = visible(name)).isEmpty(); }, timeoutMs);
        return ids.value(0);
    }

    QProcessEnvironment env;
};

void writeServerConfiguration(const QString &folder, quint16 port, quint16 adminPort)
{
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("server-config.json")));
    // A fatal assertion returns from this function alone. The test that called it is marked as
    // failed but runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(serverConfigurationBytes(port, adminPort, QStringLiteral("127.0.0.1")));
}

// Each test written with TEST_P on this class runs once for the installed tree and once for the
// unpacked package. Paths are given relative to the prefix, so the same expectations serve both.
class InstalledTree : public testing::TestWithParam<Tree>
{
  protected:
    QString prefix() const { return prefixOf(GetParam()); }
    QString path(const QString &relative) const { return QDir(prefix()).filePath(relative); }
    // The runtime folder holds the server's modules, its own bin/node and a link to the keychain
    // tool.
    QString runtimePath(const QString &relative) const
    {
        return path(QStringLiteral("share/velkora/Velkora/") + relative);
    }
};

TEST_P(InstalledTree, HoldsEveryFile)
{
    struct Expected
    {
        QString path;
        bool executable;
    };
    // The fixed part of the list. A newly installed file has to be added here by hand, except for
    // the server's modules, which are gathered below.
    QList<Expected> expected{
        {QStringLiteral("bin/velkora"), true},
        {QStringLiteral("bin/velkora-keychain"), true},
        {QStringLiteral("share/velkora/NativeStrings.json"), false},
        {QStringLiteral("share/velkora/Velkora/bundle.json"), false},
        {QStringLiteral("share/velkora/Velkora/bin/node"), true},
        {QStringLiteral("share/velkora/Velkora/velkora-keychain"), true},
        {QStringLiteral("share/applications/%1.desktop").arg(applicationId), false},
        {QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(applicationId), false},
        {QStringLiteral("share/metainfo/%1.metainfo.xml").arg(applicationId), false},
        {QStringLiteral("share/man/man1/velkora.1.gz"), false},
        {QStringLiteral("share/man/man1/velkora-keychain.1.gz"), false},
        {QStringLiteral("share/doc/velkora/copyright"), false},
        {QStringLiteral("share/doc/velkora/changelog.Debian.gz"), false},
        {QStringLiteral("lib/firewalld/services/velkora.xml"), false},
    };
    // Every module of the server, as the source has them.
    QDirIterator server(QStringLiteral(VELKORA_SOURCE_DIR "/server"), {QStringLiteral("*.mjs")},
                        QDir::Files, QDirIterator::Subdirectories);
    while (server.hasNext()) {
        const QString relative =
            QDir(QStringLiteral(VELKORA_SOURCE_DIR "/server")).relativeFilePath(server.next());
        // The folders below server/ stay as they are: server/a/b.mjs is expected as
        // share/velkora/Velkora/a/b.mjs. The server's own tests are not expected in the tree.
        if (!relative.startsWith(QLatin1String("test/")))
            expected.append({QStringLiteral("share/velkora/Velkora/") + relative, false});
    }
    // The fixed list has 14 entries, so this needs at least two modules from the source. A wrong
    // source path would give none, and the check of the modules would then pass without having
    // looked at anything.
    EXPECT_GT(expected.size(), 15);
    for (const Expected &file : expected) {
        // QFileInfo follows links, so a link whose target is missing counts here as a missing
        // file.
        const QFileInfo info(path(file.path));
        EXPECT_TRUE(info.exists() && info.isFile()) << qPrintable(file.path);
        if (file.executable) {
            EXPECT_TRUE(info.isExecutable()) << qPrintable(file.path);
        }
    }
    // The runtime's keychain tool is the one in bin/, by a link that stays inside the tree.
    const QFileInfo link(runtimePath(QStringLiteral("velkora-keychain")));
    // Comparing the targets alone would also pass for the same path reached in another way; this
    // asks for a real link. The canonical paths below then resolve it to the file in bin/.
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.canonicalFilePath(),
              QFileInfo(path("bin/velkora-keychain")).canonicalFilePath());
    // The table decodes, with English and French.
    QFile table(path(QStringLiteral("share/velkora/NativeStrings.json")));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const TranslationTable decoded = decodeTranslationTable(table.readAll());
    // value() gives an empty table for a language that is absent, so this covers both a missing
    // language and one without texts.
    EXPECT_FALSE(decoded.value(QStringLiteral("en")).isEmpty());
    EXPECT_FALSE(decoded.value(QStringLiteral("fr")).isEmpty());
}

TEST_P(InstalledTree, DesktopEntryMetainfoAndManualPagesAreValid)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const Finished desktop =
        run(QStringLiteral("desktop-file-validate"),
            {path(QStringLiteral("share/applications/%1.desktop").arg(applicationId))}, env);
    EXPECT_TRUE(desktop.ended);
    EXPECT_EQ(desktop.exitCode, 0) << qPrintable(desktop.out + desktop.err);
    // The validator's own words are checked beside its exit code, so a line that mentions an error
    // fails the test even when the status is 0.
    EXPECT_FALSE(desktop.out.contains(QLatin1String("error"))) << qPrintable(desktop.out);

    const Finished metainfo =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate"), QStringLiteral("--no-net"),
             path(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(applicationId))},
            env);
    EXPECT_EQ(metainfo.exitCode, 0) << qPrintable(metainfo.out + metainfo.err);

    // The three name the same id: the entry's icon, the metainfo's id and launchable.
    QFile entry(path(QStringLiteral("share/applications/%1.desktop").arg(applicationId)));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString entryText = QString::fromUtf8(entry.readAll());
    // The line breaks on both sides make these matches cover a whole line. Without them
    // \"Name=Velkora\" would also be found at the start of a longer name.
    EXPECT_TRUE(entryText.contains(QStringLiteral("\nIcon=%1\n").arg(applicationId)));
    EXPECT_TRUE(entryText.contains(QStringLiteral("\nExec=velkora\n")));
    EXPECT_TRUE(entryText.contains(QStringLiteral("\nTryExec=velkora\n")));
    EXPECT_TRUE(entryText.contains(QStringLiteral("\nName=Velkora\n")));
    QFile metadata(path(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(applicationId)));
    ASSERT_TRUE(metadata.open(QIODevice::ReadOnly));
    const QString metadataText = QString::fromUtf8(metadata.readAll());
    EXPECT_TRUE(metadataText.contains(QStringLiteral("<id>%1</id>").arg(applicationId)));
    EXPECT_TRUE(metadataText.contains(
        QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>")
            .arg(applicationId)));
    // The tag is left open because further attributes may follow the version.
    EXPECT_TRUE(metadataText.contains(QStringLiteral("<release version=\"" VELKORA_VERSION "\"")));
    EXPECT_TRUE(metadataText.contains(QStringLiteral("<screenshot")));

    for (const QString &page : {QStringLiteral("velkora"), QStringLiteral("velkora-keychain")}) {
        // The word after the script becomes $0 and the page's path becomes $1, so a path with
        // spaces arrives whole. The output is cut at 64 KiB.
        const Finished shown =
            run(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("gzip -dc \"$1\" | head -c 65536"),
                 QStringLiteral("sh"), path(QStringLiteral("share/man/man1/%1.1.gz").arg(page))},
                env);
        // The shell reports the status of head, the last command of the pipe. A page that gzip
        // cannot unpack is therefore caught by the check of its first line, not by this one.
        EXPECT_EQ(shown.exitCode, 0);
        // The page has to start with its title line, for example \".TH VELKORA-KEYCHAIN \" for the
        // second one. The space at the end keeps the program's page from passing with the longer
        // name.
        EXPECT_TRUE(
            shown.out.startsWith(QStringLiteral(".TH ") + page.toUpper() + QLatin1Char(' ')))
            << qPrintable(page);
        if (page != QLatin1String("velkora"))
            continue;
        // The program's page names the runtime and the table where the package installs them.
        for (const QLatin1String file : {QLatin1String("/usr/share/velkora/Velkora/"),
                                         QLatin1String("/usr/share/velkora/NativeStrings.json")})
            EXPECT_TRUE(shown.out.contains(QStringLiteral("\n.I ") + file + QLatin1Char('\n')))
                << qPrintable(shown.out);
    }
}

TEST(DebianPackage, NamesItsDependenciesAndInstallsUnderUsr)
{
    QFile control(QDir(trees).filePath(QStringLiteral("control")));
    ASSERT_TRUE(control.open(QIODevice::ReadOnly));
    QHash<QString, QString> fields;
    for (const QString &line : QString::fromUtf8(control.readAll()).split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Lines that start with a space continue the field above and are skipped, so Description
        // holds just its first line here. The cut is at the first colon, and later colons stay in
        // the value.
        if (colon > 0 && !line.startsWith(QLatin1Char(' ')))
            fields.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    EXPECT_EQ(fields.value(QStringLiteral("Package")), QStringLiteral("velkora"));
    // The upstream version and the revision of packaging/changelog.Debian.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^" VELKORA_VERSION "-[0-9]+$"))
                    .match(fields.value(QStringLiteral("Version")))
                    .hasMatch())
        << qPrintable(fields.value(QStringLiteral("Version")));
    EXPECT_EQ(fields.value(QStringLiteral("Maintainer")),
              QStringLiteral("Ostrandhaus <velkora@ostrandhaus.nl>"));
    EXPECT_FALSE(fields.value(QStringLiteral("Description")).isEmpty());
    // Split at commas, then cut at the first space, so that a name with a version condition such
    // as \"libc6 (>= N)\" becomes \"libc6\". Of alternatives joined by a bar, the first name
    // counts.
    const QStringList depends =
        fields.value(QStringLiteral("Depends")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList names;
    for (const QString &dependency : depends)
        names << dependency.trimmed().section(QLatin1Char(' '), 0, 0);
    // Named by us, and found by dpkg-shlibdeps in the programs' links.
    for (const char *name :
         {"nodejs", "libsecret-1-0", "xdg-utils", "qt6-translations-l10n", "qt6-qpa-plugins",
          "libqt6widgets6", "libqt6network6", "libqt6svg6", "libc6"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name)))
            << name << " missing from: " << qPrintable(fields.value(QStringLiteral("Depends")));

    QFile contents(QDir(trees).filePath(QStringLiteral("contents")));
    ASSERT_TRUE(contents.open(QIODevice::ReadOnly));
    int files = 0;
    for (const QString &line :
         QString::fromUtf8(contents.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // In the package's listing the path is the last field of a line. A link ends in \"path ->
        // target\" instead, so for those the part before the arrow is taken first and its last
        // field is the link's own path, not the target's.
        const QString entry = line.section(QLatin1Char(' '), -1);
        const QString name =
            line.contains(QLatin1String(" -> "))
                ? line.section(QLatin1String(" -> "), 0, 0).section(QLatin1Char(' '), -1)
                : entry;
        // Beside /usr only ufw's application profile, in the one folder ufw reads them from.
        const QStringList outsideUsr{"./", "./etc/", "./etc/ufw/", "./etc/ufw/applications.d/",
                                     "./etc/ufw/applications.d/velkora"};
        EXPECT_TRUE(outsideUsr.contains(name) || name.startsWith(QLatin1String("./usr/")))
            << qPrintable(line);
        // Counts folders as well as files. The lower limit below keeps an empty or cut listing
        // from passing, since the loop would then have found nothing wrong.
        ++files;
    }
    EXPECT_GT(files, 20);
}

// The package opens the default participant port on request: firewalld's service and ufw's
// application profile, both named velkora, for 3210/tcp, each in the form its tool accepts.
TEST(DebianPackage, HoldsFirewalldsServiceAndUfwsProfileForTheParticipantPort)
{
    const QDir unpacked(QDir(trees).filePath(QStringLiteral("unpacked")));
    QFile service(unpacked.filePath(QStringLiteral("usr/lib/firewalld/services/velkora.xml")));
    ASSERT_TRUE(service.open(QIODevice::ReadOnly));
    // firewalld's service schema: one <service> with a <short>, and <port protocol port>s.
    QXmlStreamReader xml(&service);
    QStringList elements;
    QList<QPair<QString, QString>> ports;
    QString shortName;
    // One pass collects the names of the elements, the ports and the short name; the expectations
    // follow after it. atEnd() is also true after a parse error, which is why hasError() has to be
    // asked once the loop is over.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        elements << name;
        if (name == QLatin1String("port")) {
            ports << qMakePair(xml.attributes().value(QStringLiteral("port")).toString(),
                               xml.attributes().value(QStringLiteral("protocol")).toString());
        } else if (name == QLatin1String("short")) {
            // Reads up to the closing tag of this element, so the loop goes on with whatever
            // follows it.
            shortName = xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << qPrintable(xml.errorString());
    // The first element that starts is the document's root. value(0) gives an empty string when
    // nothing was read, so an empty file fails here without a crash.
    EXPECT_EQ(elements.value(0), QStringLiteral("service"));
    for (const QString &element : elements)
        EXPECT_TRUE(QStringList({"service", "short", "description", "port"}).contains(element))
            << qPrintable(element);
    EXPECT_FALSE(shortName.isEmpty());
    // Comparing the whole list means that a second port, or the same port for another protocol,
    // fails too.
    EXPECT_EQ(ports, (QList<QPair<QString, QString>>{{"3210", "tcp"}}));

    // ufw reads profiles from /etc only; the package marks it as a configuration file.
    QFile profile(unpacked.filePath(QStringLiteral("etc/ufw/applications.d/velkora")));
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(profile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("[velkora]"));
    QHash<QString, QString> fields;
    for (const QString &line : lines.mid(1)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // An equals sign at position 0 would be a field without a name, and -1 a line without the
        // sign; both stop the test. Later equals signs belong to the value.
        ASSERT_GT(equals, 0) << qPrintable(line);
        fields.insert(line.left(equals), line.mid(equals + 1));
    }
    // The three fields ufw requires, and nothing else; ports as ufw writes them.
    EXPECT_EQ(QStringList(fields.keys()).size(), 3);
    EXPECT_FALSE(fields.value(QStringLiteral("title")).isEmpty());
    EXPECT_FALSE(fields.value(QStringLiteral("description")).isEmpty());
    EXPECT_EQ(fields.value(QStringLiteral("ports")), QStringLiteral("3210/tcp"));
    // With a member's name after the package, dpkg-deb prints that control file. The comparison
    // below takes the whole of it, so any further configuration file would fail the test.
    const Finished conffiles =
        run(QStringLiteral("dpkg-deb"),
            {QStringLiteral("--info"), QDir(trees).filePath(QStringLiteral("velkora.deb")),
             QStringLiteral("conffiles")},
            QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(conffiles.out.trimmed(), QStringLiteral("/etc/ufw/applications.d/velkora"));

    // The installed tree outside the package writes nothing to /etc.
    EXPECT_FALSE(QFileInfo::exists(prefixOf(installedTree) + QStringLiteral("/etc")));
}

// The dynamic section of an installed program, as readelf shows it.
QString dynamicSection(const QString &program)
{
    // Two parts are asked for at once: -h gives the file type, which the hardening test needs, and
    // -d gives the entries that both callers search.
    return run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("-h"), program},
               QProcessEnvironment::systemEnvironment())
        .out;
}

TEST_P(InstalledTree, ProgramsCarryNoRunpath)
{
    for (const char *program : {"bin/velkora", "bin/velkora-keychain"}) {
        const QString dynamic = dynamicSection(path(QString::fromLatin1(program)));
        // Both checks below look for something absent and would pass on empty output. A NEEDED
        // entry proves first that readelf ran and read a dynamically linked program.
        ASSERT_TRUE(dynamic.contains(QLatin1String("(NEEDED)"))) << program;
        EXPECT_FALSE(dynamic.contains(QLatin1String("(RUNPATH)")))
            << program << qPrintable(dynamic);
        EXPECT_FALSE(dynamic.contains(QLatin1String("(RPATH)"))) << program << qPrintable(dynamic);
    }
}

// The package as Debian would judge it: lintian finds no error and no warning, and none of its
// hardening findings (information, so asked for with --display-info); the programs are
// position-independent and bound at once.
TEST(DebianPackage, PassesLintianAndIsHardened)
{
    // The limit of 0 lifts lintian's cap on how often it shows the same tag. The run gets 200
    // seconds before scaling, far more than the usual 30.
    const Finished lintian =
        run(QStringLiteral("lintian"),
            {QStringLiteral("--display-info"), QStringLiteral("--tag-display-limit"),
             QStringLiteral("0"), QDir(trees).filePath(QStringLiteral("velkora.deb"))},
            QProcessEnvironment::systemEnvironment(), 200000);
    ASSERT_TRUE(lintian.ended) << "lintian did not finish";
    const QStringList findings = lintian.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &finding : findings) {
        // Errors and warnings are known by the letter that starts the line. Hardening findings can
        // come as information, so those are searched for by tag name at every level.
        EXPECT_FALSE(finding.startsWith(QLatin1String("E: ")) ||
                     finding.startsWith(QLatin1String("W: ")))
            << qPrintable(finding);
        EXPECT_FALSE(finding.contains(QLatin1String("hardening-"))) << qPrintable(finding);
    }
    EXPECT_EQ(lintian.exitCode, 0) << qPrintable(lintian.out + lintian.err);

    for (const char *program : {"bin/velkora", "bin/velkora-keychain"}) {
        const QString dynamic =
            dynamicSection(QDir(prefixOf(packageTree)).filePath(QString::fromLatin1(program)));
        EXPECT_TRUE(dynamic.contains(QLatin1String("DYN (Position-Independent Executable")))
            << program;
        // readelf shows immediate binding in two places, the older FLAGS entry and FLAGS_1. The
        // second also carries the mark for a position-independent program; both have to be there.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("\\(FLAGS\\)\\s+BIND_NOW")).match(dynamic).hasMatch())
            << program << qPrintable(dynamic);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\(FLAGS_1\\)\\s+Flags: NOW PIE"))
                        .match(dynamic)
                        .hasMatch())
            << program << qPrintable(dynamic);
    }
}

// The whole road as a user takes it: start from the menu's command, the window comes up in
// English, Return starts the server, a token goes to the secret store, SIGTERM ends it all.
TEST_P(InstalledTree, RunsTheRealServerFromItsWindowAndEndsOnSigterm)
{
    // The order of these declarations matters at the end: the program is destroyed before the
    // user's home and the display it runs on, even when an assertion ends the test early.
    VirtualDisplay display;
    ASSERT_TRUE(display.start()) << "no Xvfb";
    InstalledUser user;
    const auto [port, adminPort] = twoFreePorts();
    // Written before the program starts, so that it comes up with two free ports and does not meet
    // another server on the default ones.
    writeServerConfiguration(user.dataFolder(), port, adminPort);

    QProcess program;
    program.setProcessEnvironment(user.environment(display.name));
    // The program's output goes straight into the test's log, where it helps to explain a window
    // that does not come up.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(path(QStringLiteral("bin/velkora")), {});
    ASSERT_TRUE(program.waitForStarted(scaled(10000)));
    const Xdotool xdotool(user.environment(display.name));
    const QString window = xdotool.waitForWindow(windowTitle);
    ASSERT_FALSE(window.isEmpty()) << "the window never came up";

    // The window carries the application's icon and the class the desktop entry names.
    const Finished properties = run(
        QStringLiteral("xprop"),
        {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS"), QStringLiteral("_NET_WM_ICON")},
        user.environment(display.name));
    EXPECT_TRUE(properties.out.contains(QLatin1String("_NET_WM_ICON(CARDINAL) =")))
        << qPrintable(properties.out);
    // xprop prints the instance first and the class last. The line break in the pattern pins the
    // match to the end of the line, so an instance name that happens to be the same does not
    // count.
    EXPECT_TRUE(properties.out.contains(QLatin1String("\"Velkora\"\n")))
        << qPrintable(properties.out);

    // English, from the installed table: the import panel's title, reached through the window's
    // own menu (Velkora → its fourth item).
    QFile tableFile(path(QStringLiteral("share/velkora/NativeStrings.json")));
    ASSERT_TRUE(tableFile.open(QIODevice::ReadOnly));
    const TranslationTable table = decodeTranslationTable(tableFile.readAll());
    const QString importTitle =
        table.value(QStringLiteral("en")).value(QStringLiteral("Vorige installatie importeren"));
    // A missing translation gives an empty title. The search pattern would then be \"^$\", so the
    // wait for the panel would look for windows without a name.
    ASSERT_FALSE(importTitle.isEmpty());
    // With --shell the geometry comes as lines of the form NAME=number, which go into a map below;
    // X and Y are the window's top left corner on the display.
    const Finished geometry =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QHash<QString, int> place;
    for (const QString &line : geometry.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        place.insert(line.section(QLatin1Char('='), 0, 0),
                     line.section(QLatin1Char('='), 1).toInt());
    // Each key waits for what it is meant for: the menu's popup (one more window of the
    // program), then the panel, which Escape closes.
    const QString pid = QString::number(program.processId());
    // xdotool prints one id per line, so the number of line breaks is the number of visible
    // windows that belong to the program.
    const auto programWindows = [&] {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--pid"), pid})
            .out.count(QLatin1Char('\n'));
    };
    // Counted before the click, because the popup is recognised by nothing more than there being
    // one window more than now.
    const qsizetype windowsBefore = programWindows();
    // Aims at the first entry of the menu bar, 25 pixels right of and 10 below the window's
    // corner: a window at 100, 50 is clicked at 125, 60. A change in the layout of the bar may
    // need other distances.
    xdotool({QStringLiteral("mousemove"), QString::number(place.value(QStringLiteral("X")) + 25),
             QString::number(place.value(QStringLiteral("Y")) + 10), QStringLiteral("click"),
             QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return programWindows() > windowsBefore; }, 20000))
        << "the window's menu did not open";
    // Show window, Start at login, Restart the server…, Start the server when Velkora starts,
    // Import.
    xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
             QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
             QStringLiteral("Return")});
    ASSERT_TRUE(waitFor([&] { return !xdotool.visible(importTitle).isEmpty(); }, 20000))
        << "no English import panel";
    ASSERT_TRUE(waitFor(
        [&] {
            // Sent again in each round, since a key that arrives before the panel has the keyboard
            // focus is lost. Each press gets up to two seconds to take effect, before scaling,
            // within a total of thirty.
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            return waitFor([&] { return xdotool.visible(importTitle).isEmpty(); }, 2000);
        },
        30000))
        << "the import panel did not close";

    // Return in the window starts the server; it writes to the user's data folder.
    const QString connectionFile =
        QDir(user.dataFolder()).filePath(QStringLiteral("connection.json"));
    ASSERT_TRUE(waitFor(
        [&] {
            // No window manager runs on this display, so the focus is set on the window directly.
            // After the panel has closed it may lie nowhere, and Return would then reach no
            // window.
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            // The file is the sign that the server has come up. The long inner wait keeps a second
            // Return from following while the first is still being carried out.
            return waitFor([&] { return QFile::exists(connectionFile); }, 15000);
        },
        60000))
        << "Return did not start the server";
    QJsonObject connection;
    ASSERT_TRUE(waitFor([&] {
        // The file can exist before its content is complete. readObject gives an empty object
        // until then, and its pid reads as 0, so the wait goes on until a real process number is
        // there.
        connection = readObject(connectionFile);
        return connection.value(QStringLiteral("pid")).toInteger() > 0;
    }));
    // Kept for the end of the test, when connection.json is expected to be gone and can no longer
    // tell it.
    const qint64 serverPid = connection.value(QStringLiteral("pid")).toInteger();
    EXPECT_EQ(connection.value(QStringLiteral("port")).toInteger(), port);

    const Answer page =
        request(QStringLiteral("GET"), QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("Velkora")) << page.body.left(200).constData();

    // A custom token, sent as the internet sheet sends it, lands in the secret store through
    // the installed velkora-keychain.
    const QByteArray key = QUrlQuery(QUrl(connection.value(QStringLiteral("adminUrl")).toString()))
                               .queryItemValue(QStringLiteral("key"))
                               .toUtf8();
    ASSERT_FALSE(key.isEmpty());
    // A new token for each run, so an entry that an earlier run left in the store cannot make the
    // comparison below succeed.
    const QString token =
        QStringLiteral("token-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Answer saved =
        request(QStringLiteral("POST"),
                QUrl(QStringLiteral("http://127.0.0.1:%1/api/internet").arg(adminPort)),
                QJsonDocument(QJsonObject{{QStringLiteral("mode"), QStringLiteral("custom")},
                                          {QStringLiteral("customUrl"),
                                           QStringLiteral("https://velkora.test")},
                                          {QStringLiteral("tunnelToken"), token}})
                    .toJson(QJsonDocument::Compact),
                key);
    EXPECT_EQ(saved.status, 200) << saved.body.constData();
    // The server writes down the account name under which the token was stored. Together with the
    // service name it is what secret-tool needs to find the entry.
    const QString account =
        readObject(QDir(user.dataFolder()).filePath(QStringLiteral("internet.json")))
            .value(QStringLiteral("account"))
            .toString();
    ASSERT_FALSE(account.isEmpty());
    // Runs in the test's own environment. It reaches the same store as the program because
    // environment() hands the session bus address on.
    const Finished stored =
        run(QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("service"),
             QStringLiteral("nl.ostrandhaus.velkora.internet"), QStringLiteral("account"), account},
            QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(
        QJsonDocument::fromJson(stored.out.toUtf8()).object().value(QStringLiteral("tunnelToken")),
        token)
        << qPrintable(stored.out + stored.err);
    // The store belongs to the session and not to the user's temporary home, so the entry would
    // outlive the test. The comparison above is not fatal, so the clearing also happens when the
    // token was wrong.
    run(QStringLiteral("secret-tool"),
        {QStringLiteral("clear"), QStringLiteral("service"),
         QStringLiteral("nl.ostrandhaus.velkora.internet"), QStringLiteral("account"), account},
        QProcessEnvironment::systemEnvironment());

    ::kill(pid_t(program.processId()), SIGTERM);
    // The program has to react to the signal itself. Without a handler the signal would end it at
    // once, QProcess would report a crash, and the two checks below would fail.
    ASSERT_TRUE(program.waitForFinished(scaled(60000))) << "SIGTERM did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The server is a process of its own, so the end of the program does not prove the end of the
    // server; it is looked up by the number read earlier.
    EXPECT_TRUE(waitFor([&] { return processHasEnded(serverPid); }, 20000)) << "the server runs on";
    EXPECT_FALSE(QFile::exists(connectionFile));
}

// The readable name replaces the index in the test's name, so a failure tells which of the two
// trees it concerns.
INSTANTIATE_TEST_SUITE_P(Trees, InstalledTree, testing::Values(installedTree, packageTree),
                         [](const testing::TestParamInfo<Tree> &testCase) {
                             return std::string(testCase.param.name);
                         });

// The command line is answered before anything needs a display: the same answers without a
// display, with one that cannot be opened, with a working one, and beside a running Velkora
// whose window they must leave alone.
class CommandLineOfTheInstalledProgram : public testing::Test
{
  protected:
    QString program() const
    {
        // These tests use the installed tree alone, not the package's.
        return QDir(prefixOf(installedTree)).filePath(QStringLiteral("bin/velkora"));
    }

    // Which of out and errLine is filled decides what is checked: expectOutcome skips an empty one
    // and, for a filled one, also wants the other channel to be empty.
    struct Case
    {
        QStringList arguments;
        int exitCode;
        QString out;     // a line it holds (standard output)
        QString errLine; // all of standard error
    };

    // The rows also fix the order of precedence. Help wins over an unknown option after it, as in
    // \"-h --bogus\" with status 0. Qt's own options are passed over with their values: \"-style
    // Fusion extra\" complains about \"extra\" alone, while \"-platform\" without a value is
    // itself unknown.
    static QList<Case> cases()
    {
        // The error stays on one line whatever was typed: the line break in \"--bad\\nline\" is
        // shown as a question mark.
        const auto unknown = [](const QString &shown) {
            return QStringLiteral("Unknown option: %1 (see velkora --help)\n").arg(shown);
        };
        return {
            {{QStringLiteral("--help")},
             0,
             QStringLiteral("Usage: velkora [--hidden | --help | --version]\n"),
             {}},
            {{QStringLiteral("--help")},
             0,
             QStringLiteral(
                 "      --hidden   Starts in the system tray without showing the window, "
                 "as at login; without a tray the window opens.\n"),
             {}},
            {{QStringLiteral("-h"), QStringLiteral("--bogus")},
             0,
             QStringLiteral("  -v, --version  Shows the version and exits.\n"),
             {}},
            {{QStringLiteral("--version")}, 0, QStringLiteral("Velkora " VELKORA_VERSION "\n"), {}},
            {{QStringLiteral("-reverse"), QStringLiteral("-v")},
             0,
             QStringLiteral("Velkora " VELKORA_VERSION "\n"),
             {}},
            {{QStringLiteral("--bogus")}, 2, {}, unknown(QStringLiteral("--bogus"))},
            {{QStringLiteral("stray")}, 2, {}, unknown(QStringLiteral("stray"))},
            {{QStringLiteral("--bad\nline")}, 2, {}, unknown(QStringLiteral("--bad?line"))},
            {{QStringLiteral("-platform")}, 2, {}, unknown(QStringLiteral("-platform"))},
            {{QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("extra")},
             2,
             {},
             unknown(QStringLiteral("extra"))},
        };
    }

    void expectOutcome(const Case &expected, const Finished &finished, const QString &where) const
    {
        const QString name = where + QStringLiteral(": ") + expected.arguments.join(u' ');
        EXPECT_TRUE(finished.ended) << qPrintable(name);
        EXPECT_EQ(finished.exitCode, expected.exitCode)
            << qPrintable(name + QStringLiteral(": ") + finished.err);
        // Output is matched as a part, since the help has many lines, while standard error has to
        // be empty: a warning from Qt or a library fails the case.
        if (!expected.out.isEmpty()) {
            EXPECT_TRUE(finished.out.contains(expected.out))
                << qPrintable(name + QStringLiteral(": ") + finished.out);
            EXPECT_TRUE(finished.err.isEmpty()) << qPrintable(name + finished.err);
        }
        if (!expected.errLine.isEmpty()) {
            // Compared as a whole, so one extra line on standard error is a failure.
            EXPECT_EQ(finished.err, expected.errLine) << qPrintable(name);
            EXPECT_TRUE(finished.out.isEmpty()) << qPrintable(name);
        }
    }

    InstalledUser user;
};

TEST_F(CommandLineOfTheInstalledProgram, IsAnsweredWithoutADisplayOrWithOneThatCannotOpen)
{
    // An X11 display number that no server has.
    const QString unreachable = QStringLiteral(":64999");
    QProcessEnvironment broken = user.environment(unreachable);
    // environment() sets the platform only together with a display. Here xcb is asked for without
    // one, which makes Qt try X11 and fail instead of choosing something else.
    QProcessEnvironment xcbWithoutDisplay = user.environment(QString());
    xcbWithoutDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QList<std::pair<QString, QProcessEnvironment>> places{
        {QStringLiteral("no display"), user.environment(QString())},
        {QStringLiteral("an unreachable display"), broken},
        {QStringLiteral("xcb without a display"), xcbWithoutDisplay},
    };
    // Ten command lines in three places make thirty runs of the program, each with the same
    // expected answer.
    for (const auto &[where, env] : places) {
        for (const Case &expected : cases())
            expectOutcome(expected, run(program(), expected.arguments, env), where);
    }

    // A plain start: one line saying why, status 1, never an abort.
    struct Start
    {
        QString where;
        QProcessEnvironment env;
        QStringList arguments;
        QString line;
    };
    // The name between the quotation marks is filled in per case. When xcb is asked for without a
    // display it is empty, and the marks stand with nothing between them.
    const QString cannotOpen = QStringLiteral(
        "Velkora could not open the display “%1”. Velkora needs a desktop session.\n");
    // The last case leaves DISPLAY unset and names the display by Qt's -display option; the
    // message has to show that name just as it does for one from the environment.
    const QList<Start> starts{
        {QStringLiteral("no display"),
         user.environment(QString()),
         {},
         QStringLiteral("Velkora could not open a display. Velkora needs a desktop session.\n")},
        {QStringLiteral("an unreachable display"), broken, {}, cannotOpen.arg(unreachable)},
        {QStringLiteral("xcb without a display"), xcbWithoutDisplay, {}, cannotOpen.arg(QString())},
        {QStringLiteral("an unreachable display by argument"),
         user.environment(QString()),
         {QStringLiteral("-display"), unreachable},
         cannotOpen.arg(unreachable)},
    };
    for (const Start &start : starts) {
        const Finished finished = run(program(), start.arguments, start.env);
        EXPECT_TRUE(finished.ended) << qPrintable(start.where);
        EXPECT_EQ(finished.exitCode, 1) << qPrintable(start.where + u' ' + finished.err);
        // The whole of standard error has to be this one line, so Qt's own messages about the
        // failed platform may not appear beside it.
        EXPECT_EQ(finished.err, start.line) << qPrintable(start.where);
        EXPECT_TRUE(finished.out.isEmpty()) << qPrintable(start.where);
    }
}

TEST_F(CommandLineOfTheInstalledProgram, IsAnsweredWithADisplayAndLeavesARunningVelkoraAlone)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.start()) << "no Xvfb";
    const QProcessEnvironment env = user.environment(display.name);
    const Xdotool xdotool(env);

    // Without a running Velkora: nothing starts, nothing stays.
    for (const Case &expected : cases())
        expectOutcome(expected, run(program(), expected.arguments, env),
                      QStringLiteral("a display"));
    // Checked after all the runs, so a window that any of them had left behind would be found
    // here.
    EXPECT_TRUE(xdotool.visible(windowTitle).isEmpty());
    // The working display's name in the environment, an unreachable one as the argument.
    const Finished byArgument =
        run(program(), {QStringLiteral("-display"), QStringLiteral(":64999")}, env);
    // The argument has to win over the environment. If DISPLAY won, the program would come up on
    // the working display and not end with status 1.
    EXPECT_EQ(byArgument.exitCode, 1);
    EXPECT_TRUE(
        byArgument.err.startsWith(QStringLiteral("Velkora could not open the display “:64999”")))
        << qPrintable(byArgument.err);

    // Started directly and not with run(), because it has to stay up while the other programs run
    // beside it. It shares their home and runtime folder, which lets a second start find it.
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program(), {});
    ASSERT_TRUE(first.waitForStarted(scaled(10000)));
    const QString window = xdotool.waitForWindow(windowTitle);
    ASSERT_FALSE(window.isEmpty());
    for (const Case &expected : cases())
        expectOutcome(expected, run(program(), expected.arguments, env),
                      QStringLiteral("beside a running Velkora"));
    EXPECT_EQ(first.state(), QProcess::Running);
    // More than one would mean that a command line opened a window of its own, and none that one
    // of them closed or hid the first program's.
    EXPECT_EQ(xdotool.visible(windowTitle).size(), 1) << "one window, the first program's";

    // The control: a plain second start, with Qt's own options, reaches the running one (it
    // ends with 0 only then).
    const Finished second = run(
        program(),
        {QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-style=Fusion")}, env);
    // Shows that the first program could be reached all along. Without this, the command lines
    // might have left it alone only because they could not find it.
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(scaled(30000)));
    EXPECT_EQ(first.exitCode(), 0);
}

// Bad runtimes in a copy of the installed runtime folder, run by the real controller: the
// failure reaches the error label and the controller carries on.
struct BrokenRuntime
{
    const char *name;
    // Gets the copy of the runtime folder and the scratch folder around it. It may change both and
    // also PATH, but not the installed tree, which the other tests use.
    std::function<void(const QString &runtime, const QString &scratch)> breakIt;
    // True where the exact error text is known and the damage can be undone by restoring PATH; the
    // test then also starts and stops the server.
    bool olderNode; // the installed launcher's own line, in English
};

// A copy of the installed runtime folder in a scratch folder, for the real controller in English
// from the installed table; PATH and the language are as before afterwards, however a case ends.
class InstalledRuntimeCopy : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The copy keeps links and permissions as they are, so until a case breaks something it
        // has the same modes and links as the installed folder.
        const Finished copied =
            run(QStringLiteral("cp"),
                {QStringLiteral("-a"),
                 QDir(prefixOf(installedTree)).filePath(QStringLiteral("share/velkora/Velkora")),
                 runtime},
                QProcessEnvironment::systemEnvironment());
        // A fatal failure here makes googletest skip the test's body, so no test works on half a
        // copy.
        ASSERT_EQ(copied.exitCode, 0) << qPrintable(copied.err);
        const QString table = QDir(prefixOf(installedTree))
                                  .filePath(QStringLiteral("share/velkora/NativeStrings.json"));
        // The table's path is captured by value, because the function is called long after this
        // method has returned.
        Localisation::setSources(
            {[] { return QStringList{QStringLiteral("en-GB")}; }, [table] { return table; }});
    }

    // The sources set above are shared by the whole process, so they are put back for the tests
    // that follow. googletest calls this after a failed SetUp as well.
    void TearDown() override { useDutchWithoutTable(); }

    // Has to stay above runtime, whose initialiser uses it: members are initialised in the order
    // of their declaration.
    QTemporaryDir scratch;
    const QString runtime = scratch.filePath(QStringLiteral("Velkora"));
    // Sets PATH to the value it already has, for the sake of the restoring at the end. A test may
    // therefore change PATH with a plain qputenv.
    ScopedEnvironment keepPath{"PATH", qgetenv("PATH")};
};

class BrokenInstalledRuntime : public InstalledRuntimeCopy,
                               public testing::WithParamInterface<BrokenRuntime>
{
};

TEST_P(BrokenInstalledRuntime, ShowsTheFailureAndCarriesOn)
{
    // Read before the runtime is broken, because one of the cases puts a folder in front of PATH.
    const QString originalPath = qEnvironmentVariable("PATH");
    GetParam().breakIt(runtime, scratch.path());

    TemporaryDataDirectory data;
    const auto [port, adminPort] = twoFreePorts();
    data.write(QStringLiteral("server-config.json"),
               serverConfigurationBytes(port, adminPort, QStringLiteral("127.0.0.1")));
    {
        TestController app(runtime);
        app->applicationDidFinishLaunching();
        // The first check of the server's state has to be over before the start, so that its
        // outcome is not mistaken for that of the start.
        ASSERT_TRUE(waitFor([&] { return !app->checking; }));
        app->startServer();
        // busy goes back to false whether the start succeeds or fails. What happened shows in
        // running and in the error label, which are read after that.
        ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
        EXPECT_FALSE(app->running);
        EXPECT_FALSE(app->error->text().isEmpty());
        if (GetParam().olderNode) {
            EXPECT_EQ(app->error->text(),
                      "Node.js 18 or newer was not found; install Node.js to start the server.");
        }
        // The user has to be able to try again after the failure, and the controller may not have
        // asked the application to quit.
        EXPECT_TRUE(app->start->isEnabled());
        EXPECT_EQ(app.terminations, 0);

        // Mended, the same controller starts and stops the server.
        if (GetParam().olderNode) {
            // Takes the older Node.js out of the search path again. Nothing in the runtime copy
            // was changed in this case, so this mends it completely.
            qputenv("PATH", originalPath.toLocal8Bit());
            app->startServer();
            ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
            // A successful start also has to clear the message of the failed one.
            EXPECT_EQ(app->error->text(), QString());
            ASSERT_TRUE(waitFor([&] { return app->running; }, 15000));
            app->stopServer();
            // Waits for the server to be gone before the controller and the data folder are
            // destroyed at the end of their scopes.
            ASSERT_TRUE(waitFor([&] { return !app->busy && !app->running; }, 30000));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runtimes, BrokenInstalledRuntime,
    testing::Values(
        BrokenRuntime{"missing",
                      [](const QString &runtime, const QString &) {
                          QFile::remove(QDir(runtime).filePath(QStringLiteral("bin/node")));
                      },
                      false},
        BrokenRuntime{"notExecutable",
                      [](const QString &runtime, const QString &) {
                          // The file stays readable but can no longer be run, so its start fails
                          // in another way than that of a missing file.
                          QFile::setPermissions(QDir(runtime).filePath(QStringLiteral("bin/node")),
                                                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                      },
                      false},
        BrokenRuntime{
            "nodeOlderThan18",
            [](const QString &, const QString &scratch) {
                // A stand-in earlier on PATH that says it is Node.js 16.
                const QString folder = QDir(scratch).filePath(QStringLiteral("old-node"));
                QDir().mkpath(folder);
                QFile node(QDir(folder).filePath(QStringLiteral("node")));
                if (node.open(QIODevice::WriteOnly)) {
                    // Answers with this version whatever arguments it is given. The major number
                    // 16 is below the 18 that the message asks for.
                    node.write("#!/bin/sh\necho v16.20.2\n");
                    // Closed before it is used, since Linux refuses to run a file that is still
                    // open for writing.
                    node.close();
                }
                node.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner);
                // The folder goes in front, so its node is found first, while the rest of PATH
                // stays for the other programs that the launcher needs. The fixture's keepPath
                // undoes the change.
                qputenv("PATH",
                        (folder + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
            },
            true}),
    [](const testing::TestParamInfo<BrokenRuntime> &testCase) {
        return std::string(testCase.param.name);
    });

// A data folder that cannot be made (a file stands where a parent folder should be): the save
// failure is shown, nothing starts, the typed ports stay, and once the way is clear the same
// controller saves them and starts the server.
class InstalledRuntimeDataFolder : public InstalledRuntimeCopy
{
};

TEST_F(InstalledRuntimeDataFolder, ThatCannotBeCreatedShowsTheSaveFailureAndKeepsThePorts)
{
    const QString blocker = scratch.filePath(QStringLiteral("blocker"));
    {
        // The inner block closes the file at once; that it exists is all that is needed.
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A path that leads through a plain file. No folder can be made below it, whatever the
    // permissions, so this also fails for root.
    const QString dataFolder = blocker + QStringLiteral("/Velkora");
    ScopedEnvironment data("VELKORA_DATA_DIR", dataFolder.toLocal8Bit());
    {
        TestController app(runtime);
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return !app->checking; }));
        // Chosen here and typed into the fields below, because in this test no configuration file
        // can be written beforehand.
        const auto [participants, administration] = twoFreePorts();
        const QString port = QString::number(participants);
        const QString adminPort = QString::number(administration);
        app->port->setText(port);
        app->adminPort->setText(adminPort);
        app->interface->setCurrentIndex(1);

        app->startServer();
        // Asked without waiting: the save comes first and its failure is known when startServer()
        // returns, so busy may not have been set for a launcher run.
        EXPECT_FALSE(app->busy) << "a launcher run started without saved settings";
        // Only the beginning is compared, because the reason that follows it can differ between
        // systems.
        EXPECT_TRUE(app->error->text().startsWith(QStringLiteral("Saving the settings failed: ")))
            << qPrintable(app->error->text());
        EXPECT_EQ(app->port->text(), port);
        EXPECT_EQ(app->adminPort->text(), adminPort);
        EXPECT_TRUE(app->start->isEnabled());

        // From here on the folder can be made. The ports are not typed again, so the second start
        // has to use what stayed in the fields.
        ASSERT_TRUE(QFile::remove(blocker));
        app->startServer();
        ASSERT_TRUE(waitFor([&] { return !app->busy; }, 30000));
        EXPECT_EQ(app->error->text(), QString());
        ASSERT_TRUE(waitFor([&] { return app->running; }, 15000));
        // Reads what was really written. Equal ports here prove that the folder was made and that
        // the kept values, not defaults, were saved.
        const QJsonObject saved =
            readObject(QDir(dataFolder).filePath(QStringLiteral("server-config.json")));
        EXPECT_EQ(saved.value(QStringLiteral("port")).toInteger(), port.toInt());
        EXPECT_EQ(saved.value(QStringLiteral("adminPort")).toInteger(), adminPort.toInt());
        app->stopServer();
        ASSERT_TRUE(waitFor([&] { return !app->busy && !app->running; }, 30000));
    }
}

} // namespace
