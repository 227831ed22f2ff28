// The one controller of the application: every piece of state and every control.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include "core/FileIdentity.h"
#include "core/internet/InternetRequest.h"
#include "core/localisation/Message.h"
#include "core/network/LocalNetworks.h"
#include "core/network/ShareLinks.h"
#include "core/supervision/HealthCheck.h"
#include "core/supervision/LauncherRun.h"
#include "core/supervision/Lifecycle.h"
#include "core/supervision/RestartPolicy.h"
#include "core/supervision/ServerConnection.h"
#include "core/supervision/StopWatch.h"
#include "core/ui/SharePresentation.h"
#include "core/ui/StatusPresentation.h"
#include "network/ParticipantPanel.h"
#include "platform/WifiNetworkName.h"
#include "supervision/HealthConnection.h"
#include "ui/StateAnnouncer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QNetworkAccessManager;
class QPushButton;
class QScreen;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class KeepAwake;
class LinkLabel;
class NetworkWatch;
class StatusNotifierTray;

#ifdef interface
#undef interface // Windows headers define it as a keyword macro.
#endif

class VelkoraController : public QObject
{
    Q_OBJECT

  public:
    // The status menu's items and the application menu's, in the order the menus show them
    // (separators apart): the menus are built from tables in this order.
    enum class StatusMenuItem {
        State,
        ShowWindow,
        Start,
        Stop,
        OpenAdmin,
        CopyLink,
        OwnWifi,
        Website,
        Ostrandhaus,
        Import,
        OpenData,
        Quit,
    };
    enum class ApplicationMenuItem {
        ShowWindow,
        StartAtLogin,
        RestartOnStop,
        StartServerAtLaunch,
        Import,
        OpenData,
        Quit,
    };

    // The three answers to a request to quit.
    enum TerminateReply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

    // `resourceRoot` replaces the resolved resource root; tests use it to run a runtime of
    // their own. Empty means: resolve it from where the program lies.
    explicit VelkoraController(const QString &resourceRoot = QString(), QObject *parent = nullptr);
    ~VelkoraController() override;

    // Lifecycle.
    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    TerminateReply applicationShouldTerminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    // Every request to quit from outside the menus (signals, the session manager, a quit sent to
    // the application) comes here; one made during a launcher run is carried out after it.
    void requestTermination();
    void showWindow();
    void quit();

    // Locations.
    QString dataDirectory();
    QString configURL();

    // Localisation.
    static QString L(const QString &text);
    void changeNativeLanguage();

    // Status window, status item and menus. Each is made and connected once; a change of
    // language shows their fixed texts again (applyTexts()).
    void buildWindow();
    void buildMenu();
    void applyTexts();
    // Stores `running` and, on a stop, puts the saved settings back (applyVerdict()), then shows
    // the state (showState()).
    void update(bool running);
    // The status menu's item, and the application menu's; nothing before the menus are made.
    QAction *statusMenuItem(StatusMenuItem item) const;
    QAction *applicationMenuItem(ApplicationMenuItem item) const;
    static QLabel *label(const QString &text);
    static QWidget *row(const QList<QWidget *> &views);
    static QWidget *fieldRow(const QString &text, QWidget *view);

    // Server supervision.
    void runLauncher(const velkora::LauncherRun &run, std::function<void(bool)> completion);
    void startServer();
    void stopServer();
    void checkServer();
    // Whether the server that `connectionFile` names is ours, told by the socket that accepted a
    // health connection: checked on every new connection, when the verdict turns to running,
    // when the file changes, and (of the kept-alive connection) right before the admin page is
    // opened or anything secret is sent.
    static bool namedServerAnswered(const QJsonObject &connectionFile,
                                    const HealthConnection::Endpoints &endpoints);
    bool namedServerIsOurs(const QJsonObject &connectionFile) const;
    // Whether the server that `connectionFile` names is ours though it does not answer: its
    // process holds the listener on the admin port.
    static bool namedServerListens(const QJsonObject &connectionFile);
    void tellUnexpectedStop();
    // Starting the server again after it stopped by itself, when the user asked for it.
    bool restartWanted() const;
    void changeRestartOnStop(bool enabled);
    void restartAfterStop();
    void cancelRestart();
    // Starting the server once the first verdict finds it stopped, when the user asked for it.
    bool startAtLaunchWanted() const;
    void changeStartAtLaunch(bool enabled);
    void startAtLaunchIfWanted();
    void openAdmin();
    void openLog();
    void openWebsite();
    void openOstrandhaus();
    void importPrevious();
    void openData();
    // Opens `url` on the desktop; when that fails, the error label says `failure` (Dutch).
    void openOnDesktop(const QUrl &url, const char *what, const QString &failure);

    // Network settings and share link.
    static std::optional<QJsonObject> object(const QString &at);
    void loadConfiguration();
    void applySavedConfiguration();
    bool saveConfiguration();
    // Before a start: false, with the error line and an offer beside it, when a port is taken.
    bool portsAreFree();
    void usePortOffer();
    void hidePortOffer();
    // The links on offer made again from `connection` and the networks, and shown.
    void updateShareLink();
    void copyLink();
    // `button` reads "Gekopieerd" for `copiedFeedbackTime`, then `source` (Dutch) again.
    void tellCopied(QPushButton *button, const QString &source);
    void changeShareInterface();
    // The checklist's fixes for phones kept out: listen on every network (stop, save, start), or
    // share the link on a network.
    void listenOnEveryNetwork();
    void shareOnANetwork();
    void showQrCode();
    void updateQrCode();
    // The QR window as a join card: full screen on the chosen screen with the production, a call
    // to action, the address to type and the Wi-Fi.
    void toggleQrFullScreen();
    // The card's parts where velkora::joinCardLayout() puts them in the card's window.
    void placeCard();
    // The screen for the card: the remembered choice, else one without the status window.
    QScreen *chosenCardScreen() const;
    // The QR window's "Toon op:" choice, made again from the screens there are now.
    void fillScreenPicker();
    // The networks changed: every picker, the link and the QR window show them now.
    void networksChanged();
    // The host picker's networks as they are now; the chosen host stays chosen. Each item holds
    // its host as its data.
    void updateHostPicker();
    QString chosenHost() const;

    // Internet access.
    void showInternet();
    void internetModeChanged();
    velkora::InternetMode chosenInternetMode() const;
    void closeInternet();
    void saveInternet();
    void copyInternetLink();

    // The desktop around the window: whether a tray shows the status item, starting at login.
    bool trayAvailable() const;
    void trayAvailabilityChanged();
    QString windowNoteText() const;
    void fitWindowToScreen();
    void fitOnceFramed();
    void changeStartAtLogin(bool enabled);
    void readStartAtLogin();

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Stored properties: the state, the window's controls and the menus.
    const QString root;
    QPointer<QComboBox> languagePicker;
    QPointer<QMainWindow> window;
    QPointer<QSystemTrayIcon> statusItem;
    QPointer<QTimer> timer;
    // The lifecycle. Its members are declared where the design puts them (`running`, `busy`,
    // `checking` here; `restartTimer`, `restartAwaitingRunning`, `terminationPending`,
    // `terminationFromOutside`, `verdictKnown` and `unresponsive` below; `terminating` and
    // `shownUnresponsive` in the private part); these are the combinations that may occur:
    // - `running` and `unresponsive` are never both set: `unresponsive` is a verdict of "not
    //   running" whose server is still ours and alive. Until `verdictKnown`, both say nothing.
    // - `busy`: a launcher run, or the wait for an old server of this data folder (no run, and
    //   no stop watch). `terminating` (the "--stop" run of a granted quit) implies `busy`.
    // - `checking` may be set with `busy` (a poll sent before a run began answers during it),
    //   but no poll starts while `busy`.
    // - `terminationPending` implies `busy` without `terminating`, or no `verdictKnown` yet: a
    //   pending quit waits for the end of a run or for the first verdict, never for anything
    //   else. `terminationFromOutside` is set by the first request from outside and stays.
    // - `restartTimer` exists only while not `busy`: every run and every granted quit removes
    //   it. It is made on a verdict of not running; a server seen running again before it fires
    //   (started from elsewhere) makes it start nothing. `restartAwaitingRunning` is set between
    //   a restart's successful start and the next verdict of running, and cleared by any run.
    // - `shownUnresponsive` is what the last shown verdict made of `unresponsive`.
    // What a request to quit leads to in each of them is velkora::nextLifecycleAction()
    // (core/supervision/Lifecycle.h), tested as a table in the core tests.
    bool running = false;
    bool busy = false;
    bool checking = false;
    QJsonObject connection;
    QPointer<QLabel> status;
    QPointer<QLabel> explanation;
    QPointer<LinkLabel> link;
    QPointer<QLabel> productionName;
    QPointer<QPushButton> internetCopy;
    QPointer<QLabel> internetState;
    QPointer<LinkLabel> internetLink;
    QPointer<QPushButton> internetButton;
    QPointer<QDialog> internetSheet;
    QPointer<QComboBox> internetMode;
    QPointer<QLineEdit> customInput;
    QPointer<QLineEdit> tunnelInput;
    QPointer<QWidget> customRow;
    QPointer<QWidget> tokenRow;
    QPointer<QLabel> internetNote;
    QPointer<QPushButton> internetSave;
    QPointer<QLabel> error;
    QPointer<QLineEdit> port;
    QPointer<QLineEdit> adminPort;
    QPointer<QComboBox> interface;
    QPointer<QComboBox> shareInterface;
    QList<velkora::ShareEndpoint> shareEndpoints;
    QPointer<QPushButton> start;
    QPointer<QPushButton> stop;
    QPointer<QPushButton> open;
    QPointer<QPushButton> copy;
    QPointer<QPushButton> qrButton;
    QPointer<QMenu> statusMenu;
    QList<QPointer<QAction>> statusMenuItems;
    QList<QPointer<QAction>> applicationMenuItems;
    QPointer<HealthConnection> health;

    // Platform stand-ins, not part of the state above.
    // Ends the process's event loop once a request to quit was granted; tests replace it.
    std::function<void()> terminateApplication;
    // Sends the internet settings to the server; made at the first submission.
    QPointer<QNetworkAccessManager> internetSession;
    // Title and tint drawn into the tray icon, kept readable for tests.
    QString statusItemTitle;
    QColor statusItemTint;
    // The StatusNotifier item that stands in for the tray icon when the tray comes after us.
    QPointer<StatusNotifierTray> lateTray;
    // The window's last line, which says where Velkora stays when the window is closed.
    QPointer<QLabel> windowNote;
    // How long a copy button says that it copied; tests shorten it.
    std::chrono::milliseconds copiedFeedbackTime{2000};
    // The application menu's "Start bij inloggen".
    QPointer<QAction> startAtLogin;
    // The QR code window, made at its first showing and kept; its parts, and the link it shows.
    QPointer<QWidget> qrWindow;
    QPointer<QLabel> qrCodeView;
    QPointer<QLabel> qrNote;
    QPointer<LinkLabel> qrLink;
    QString qrShown;
    // The join card's parts: its button, the production name above the code, the Wi-Fi line.
    QPointer<QPushButton> qrFullScreen;
    QPointer<QLabel> qrTitle;
    QPointer<QLabel> qrWifi;
    // The card's participant count, under the Wi-Fi line.
    QPointer<QLabel> qrCount;
    // The card's call to action above the code and the address to type below it.
    QPointer<QLabel> qrAction;
    QPointer<QLabel> qrAddress;
    // The small window's choice of the card's screen, shown with more than one screen.
    QPointer<QLabel> qrScreenLabel;
    QPointer<QComboBox> qrScreenPicker;
    QPointer<QWidget> qrScreenRow;
    // Whether the QR window shows the card: full screen as Velkora made it, though a window
    // manager or a kiosk session may give the window another size or state.
    bool qrCard = false;
    // The screen the card shows on, and the small window's place before it (without its frame).
    QPointer<QScreen> qrCardScreen;
    std::optional<QRect> qrPlace;
    // The window size the card's code was drawn for: empty for the small window.
    QSize qrShownOn;
    // The interface whose Wi-Fi was last asked for, how many questions were asked and answered.
    QString qrWifiFor;
    quint64 qrWifiAsked = 0;
    quint64 qrWifiAnswers = 0;
    // The last question has no answer yet: the card keeps the Wi-Fi line's room meanwhile.
    bool qrWifiPending = false;
    // Tells when the networks change; without it they are looked at every 30 s.
    QPointer<NetworkWatch> networkWatch;
    // The D-Bus address where NetworkManager is asked for the Wi-Fi name; empty: the system bus.
    // Tests put a stand-in on a private bus.
    QString networkManagerBus;
    // How long NetworkManager has, all questions together, before the card shows no Wi-Fi line;
    // tests on a loaded machine lengthen it.
    std::chrono::milliseconds wifiAnswerLimit{WifiNetworkName::answerLimit};
    // Whether a stop seen by the next verdict is Velkora's own doing.
    velkora::StopWatch stopWatch;
    // How long a launcher run may take before it is ended as a failure: a start or a stop waits
    // at most about 15 s in the launcher itself; an import copies a whole data folder. Tests
    // shorten them.
    std::chrono::milliseconds launcherTimeLimit{30000};
    std::chrono::milliseconds importTimeLimit{600000};
    // The application menu's "Herstart de server als hij onverwacht stopt".
    QPointer<QAction> restartOnStop;
    // The application menu's "Start de server wanneer Velkora start".
    QPointer<QAction> startServerAtLaunch;
    // Started with --hidden (at login): the window stays hidden where a tray shows Velkora. Until
    // a tray accepted the item or the wait ran out, the choice is pending; tests shorten the wait.
    bool startHidden = false;
    bool hiddenStartPending = false;
    std::chrono::milliseconds trayWaitAtHiddenStart{10000};
    // The unexpected stops that count towards giving up, and the waits between them; tests
    // shorten the waits.
    velkora::RestartHistory restartHistory;
    velkora::RestartTimings restartTimings;
    // The wait before the next start again; it exists only while one is pending. The status line
    // counts down the seconds it has left.
    QPointer<QTimer> restartTimer;
    int restartSecondsLeft() const;
    // A start again succeeded and the next verdict that sees the server running tells so.
    bool restartAwaitingRunning = false;
    // listenOnEveryNetwork() stopped the server and saved the new network: the verdict that
    // sees it stopped starts it. Any other run takes its place.
    bool startWhenStopped = false;
    // A request to quit from outside that came during a launcher run, or any request to quit
    // that came before the first health verdict.
    bool terminationPending = false;
    // The request to quit, pending or under way, came from outside the window (a signal, the
    // session manager, a quit sent to the application): nobody can ask again, so Velkora ends even
    // when the stop before it fails.
    bool terminationFromOutside = false;
    // Whether a health verdict has come since launch: until then nobody knows whether a quit
    // must stop a server first.
    bool verdictKnown = false;
    // What the error label tells, and the unexpected-stop line as it told it: that line goes when
    // the server runs again, unless another message took its place. Both are kept as what they
    // mean, and shown again in a new language.
    velkora::Message errorLine;
    velkora::Message unexpectedStopLine;
    // The health check failed, but "connection.json" names our server, still alive.
    bool unresponsive = false;
    // Beside the error line after a taken port: other ports to use (for the participant field,
    // the admin field or both), or the old server of this data folder to stop; `portOffer` says
    // what the button does while it is shown.
    struct PortOffer
    {
        std::optional<quint16> port;
        std::optional<quint16> adminPort;
        qint64 oldServerPid = 0;
        quint64 oldServerStart = 0;
        // The error line it answers: another line takes the button away.
        velkora::Message line;
    };
    std::optional<PortOffer> portOffer;
    QPointer<QPushButton> portFix;

    // Participants in view: the line under the participant link with how many devices got in,
    // and, while none did, the checklist of why.
    QPointer<ParticipantPanel> participantPanel;
    // Tells a screen reader of a new state line or participant count.
    QPointer<StateAnnouncer> stateAnnouncer;

    // Keeps the computer awake while the server runs and the card is full screen, as set in the
    // tray menu; tellKeepAwake() gives it the state.
    QPointer<KeepAwake> keepAwake;
    void tellKeepAwake();

  private:
    // update()'s two halves. The first changes the state alone: it stores `running`, puts the
    // saved settings back on a stop, asks the stop watch and makes the links on offer again. The
    // second only places what statusPresentation() and velkora::sharePresentation() compute from
    // the state; it reads nothing back from a widget.
    struct VerdictChange
    {
        bool cameUp = false;
        bool unexpectedStop = false;
    };
    VerdictChange applyVerdict(bool nowRunning);
    void showState();
    // The participant links on offer (`shareEndpoints` and `shareOffer`), from `connection` and
    // the networks; none while the server does not run.
    void refreshShareOffer();
    // The picker's items: replaced only when they change, which keeps an open picker usable
    // across polls.
    void placeShareItems();
    // The link line, the picker's choice, the copy and QR buttons and the QR window.
    void showShare();
    velkora::SharePresentation sharePresentationNow();

    // "connection.json"'s health target, read again only when the file changed.
    const std::optional<velkora::HealthTarget> &connectionTarget();
    void finishPoll(const velkora::HealthTarget &target, const HealthConnection::Answer &answer,
                    quint64 reading = 0);
    // Shows a health verdict, then carries out a request to quit that waited for it.
    void takeHealthVerdict(bool running);
    // What `connection` says, read again only when it changed.
    const velkora::ServerConnection &serverConnection();
    // The machine's networks, looked at again when the watch saw a change (without a watch at
    // most every 30 s), or `now`.
    const QList<velkora::LocalNetwork> &localNetworks(bool now = false);
    // The Wi-Fi of the chosen link's interface, asked once per interface while the card shows.
    void askQrWifi(const QString &interfaceName);
    // Moves the small QR window back inside the visible screen area when it is not.
    void keepQrWindowOnScreen();
    // The remembered share choice, read from the settings at its first use.
    void readRememberedShare();

    // Remembered between polls, so that a steady poll redoes only what changed. Each memory
    // keeps what it was made from and is made again when that differs by value; unchanged
    // values share their data, so the comparison of a steady poll is one of pointers.

    // The data folder and its "connection.json". Resolving asks the system for the current folder
    // and the standard folders, so it is kept while the override, the current folder (for a
    // relative override only), $XDG_DATA_HOME and $HOME stay the same.
    struct DataFolderInputs
    {
        std::optional<QString> override;
        QString currentFolder;
        QString standardFolders;
        bool operator==(const DataFolderInputs &) const = default;
    };
    struct ResolvedDataFolder
    {
        DataFolderInputs inputs;
        QString path;
        QByteArray connectionFile; // encoded for the system
    };
    std::optional<ResolvedDataFolder> resolvedDataFolder;
    const ResolvedDataFolder &resolveDataFolder();

    // "connection.json" as last read and the health target taken from it. The file is read again
    // unless it is the one read before (place, size and times) and was read long enough after its
    // last change for its times to tell; no identity means: read it at the next poll.
    std::optional<velkora::FileIdentity> connectionFileIdentity;
    std::optional<velkora::HealthTarget> connectionFileTarget;
    // Counts the readings of the file: what one reading gave needs no comparing with itself.
    quint64 connectionFileReading = 0;

    // The last health answer and what it made of the file that named the server: the same file
    // and the same answer make the same verdict and the same connection.
    struct AnsweredPoll
    {
        QJsonObject file;
        std::optional<int> statusCode;
        QByteArray body;
        bool running = false;
        QJsonObject connection;
        quint64 reading = 0;
    };
    std::optional<AnsweredPoll> lastAnswer;

    // What `connection` says, read again when `connection` differs.
    struct ConnectionReading
    {
        QJsonObject object;
        velkora::ServerConnection read;
    };
    std::optional<ConnectionReading> connectionReading;

    // The machine's networks and the default route's interface: looked at again when the network
    // watch saw a change or the window was shown (`networksStale`), or without a watch once
    // `networksFresh` ran out.
    QList<velkora::LocalNetwork> networks;
    std::optional<QString> defaultRoute;
    bool networksStale = true;
    QDeadlineTimer networksFresh; // expired until the first look

    // The remembered share choice: read from the settings once, then kept as the user sets it.
    struct ShareChoice
    {
        std::optional<QString> address;
        std::optional<QString> interfaceName;
    };
    std::optional<ShareChoice> shareChoice;

    // The links on offer while the server runs, with the picker's titles: made again when
    // `connection` or the networks differ; a change of language forgets them (the titles are
    // translated), and so does a stop.
    struct ShareOffer
    {
        QJsonObject connection;
        QList<velkora::LocalNetwork> networks;
        bool linkTemplate = false;
        QList<velkora::ShareEndpoint> endpoints;
        QStringList titles;
    };
    std::optional<ShareOffer> shareOffer;

    void setStatusItemLook(const QString &title, const QColor &tint, const QString &toolTip);
    void finishLauncherRun(velkora::LauncherRunKind kind, bool success, const QString &text,
                           std::function<void(bool)> completion);
    void stopForTermination();
    void serverCameUp();
    void scheduleRestart(std::chrono::milliseconds wait);
    void notifyStop(const QString &message);
    QString lastServerLogLine();
    // The lifecycle as velkora::nextLifecycleAction() takes it, at `moment`.
    velkora::LifecycleSnapshot
    lifecycleSnapshot(velkora::LifecycleMoment moment,
                      std::optional<velkora::LauncherRunKind> finishedRun = std::nullopt,
                      bool runSucceeded = false) const;
    // Carries out a pending request to quit as nextLifecycleAction() says. `finishedRun` is the
    // launcher run that just ended, if one did: no run is not a start.
    void
    carryOutPendingTermination(velkora::LifecycleMoment moment,
                               std::optional<velkora::LauncherRunKind> finishedRun = std::nullopt,
                               bool success = false);
    // Says in the log what a quit whose stop failed leaves behind.
    void logServerLeftBehind();
    // True while the "--stop" run of a granted request to quit is under way.
    bool terminating = false;
    // The "connection.json" contents whose server passed the identity check, and the health
    // connection it was checked on.
    std::optional<QJsonObject> vouchedFile;
    std::optional<quint64> vouchedConnection;
    quint64 vouchedReading = 0;
    // The file and connection found ours as the connection opened, before its request went out;
    // taken by the poll that the connection answers.
    std::optional<std::pair<QJsonObject, quint64>> vouchedOnOpening;
    // The server's listening address as the connection names it, and its IPv4 bytes.
    std::optional<std::pair<QString, QByteArray>> listeningAddress;
    // What showState() last put on the widgets: a poll that changes nothing sets nothing again.
    // Forgotten when the window or the menu is made anew.
    std::optional<velkora::StatusPresentation> shownPresentation;
    // The contents whose answer was last refused as not our server's: said once in the log.
    std::optional<QJsonObject> refusedFile;
    // What the last verdict made of `unresponsive`: a server that does not answer counts as not
    // stopped, until it is running or gone.
    bool shownUnresponsive = false;
    // Start, Stop or Open beheer had the focus when it turned off: the focus waits on the window.
    bool buttonFocusWaits = false;
    // The one way the error label gets its text, shown in the current language now and after
    // every change of language.
    void setErrorLine(const velkora::Message &message);
    // A line already translated: kept as the source text it translates, where the table has one.
    void setErrorLine(const QString &line);
    void showPortOffer();
    void stopOldServer(qint64 pid, quint64 startTime);
    QString serverEntry() const;

    // The fixed texts of the window and the menus, each kept with its Dutch source; applyTexts()
    // shows them in the current language.
    enum class TextRole { Text, AccessibleName, AccessibleDescription };
    struct FixedText
    {
        QPointer<QObject> target;
        QString source;
        TextRole role = TextRole::Text;
    };
    QList<FixedText> fixedTexts;
    // Shows `source` on `target` in the current language, now and after every change of language.
    void setFixedText(QObject *target, const QString &source, TextRole role = TextRole::Text);
    // Puts one fixed text on its control, in the current language.
    static void showFixedText(const FixedText &fixed);
    QLabel *fixedLabel(const QString &source);
};
