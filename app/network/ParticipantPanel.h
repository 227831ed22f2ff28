// The participant panel: the count line under the participant link, the checklist of why nobody
// gets in and its firewall opening. It owns its widgets and its state; the controller tells it
// the server's state and the shared link, and asks it for the join card's lines.
#pragma once

#include "core/network/ParticipantChecklist.h"
#include "core/network/ParticipantCount.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace SocketTable {
class PeerQuestion;
}

class OwnWifi;
class QAction;
class QDialog;
class QEvent;
class QRect;
class QLabel;
class QThreadPool;
class QPushButton;
class QWidget;

class ParticipantPanel : public QObject
{
    Q_OBJECT

  public:
    explicit ParticipantPanel(QObject *parent = nullptr);
    ~ParticipantPanel() override;

    // What the controller knows of the server and the link it shares.
    struct Situation
    {
        bool running = false;
        // The participant port the server names, when it names a valid one.
        std::optional<quint16> port;
        quint16 defaultPort = 0;
        // The shared link's interface and address while that interface is on a network now;
        // otherwise the default route's interface and no address.
        QString interfaceName;
        QString sharedAddress;
        // The server's listening address ("0.0.0.0": all networks).
        QString host;
        // No phone can reach the server: it listens on this computer only, or the shared link
        // leads here; and whether the share picker offers a link on a network.
        bool listensHereOnly = false;
        bool sharesHereOnly = false;
        bool networkLinkOffered = false;
        // The address the server listens on (4 bytes; 0.0.0.0 for every address): only its
        // listener's connections are counted.
        QByteArray serverAddress = QByteArray(4, '\0');
        bool operator==(const Situation &) const = default;
    };
    // The server's state or the link changed.
    void setSituation(const Situation &situation);
    const Situation &situation() const { return current; }

    // The join card's lines that come from the panel; empty lines are not shown.
    struct CardLines
    {
        QString count;
        // While the own Wi-Fi is on: how to join it, its QR text and its password.
        QString connectStep;
        QString wifiCode;
        QString password;
        QString joinStep;
        QString mobileData;
    };
    CardLines cardLines() const;

    // The row under the participant link, made with each window.
    QWidget *buildRow();
    // Shows the panel's texts in the current language.
    void applyTexts();

    // The line's text as shown (empty while the server is stopped), worded from the count.
    QString participantCountLine() const;
    // Reads who is connected to the participant port; called at the health poll while running.
    // The system's table is read off the window's thread, one reading at a time, and its answer
    // taken by takeParticipantPeers(). While nobody can see the count, a reading is made only
    // once in `unseenPace`; when it can be seen again, at once.
    void countParticipants();
    // The count can be seen while one of these widgets is (the status window, the join card),
    // or while the tray menu is open.
    void watchSeen(QWidget *widget);
    void setMenuOpen(bool open);
    bool countSeen() const;
    static constexpr std::chrono::seconds unseenPace{300};
    void takeParticipantPeers(const std::optional<QList<QByteArray>> &peers);
    void showParticipantChecklist();
    void gatherParticipantFacts();
    void openPortUntilTomorrow();

    // The own Wi-Fi, where this platform can make one; its address and interface while it is on.
    QPointer<OwnWifi> ownWifi;
    QString hotspotAddress() const;
    QString hotspotInterface() const;
    // Places the own Wi-Fi's step on the join card `card` (its code, name and password in
    // `area`, the note under both steps in `noteArea`); no card: its parts go.
    void placeCardStep(QWidget *card, const QRect &area, const QRect &noteArea);
    // The tray menu's item that starts and stops the own Wi-Fi; hidden where there is none.
    void setMenuItem(QAction *item);

    QPointer<QWidget> participantRow;
    QPointer<QLabel> participantLine;
    QPointer<QPushButton> whyNobody;
    velkora::ParticipantCount participantCount;
    // The remote addresses (network byte order) with an established connection to a local port,
    // at most `limit`; nothing when they cannot be read. Empty: the system's socket table
    // (SocketTable::establishedPeers()).
    std::function<std::optional<QList<QByteArray>>(quint16 localPort, int limit)> participantPeers;
    // A reading of the system's table is under way.
    bool participantReading = false;
    // The checklist panel while it is open; its items as last shown.
    QPointer<QDialog> checklistPanel;
    QPointer<QWidget> checklistList;
    QPointer<QLabel> checklistNote;
    QPointer<QPushButton> checklistClose;
    std::optional<QList<velkora::ChecklistItem>> checklistShown;
    std::optional<velkora::ParticipantFacts> participantFacts;
    bool checklistGathering = false;
    // Where firewalld and NetworkManager are asked and where ufw's switch is read; tests put
    // stand-ins there. Empty bus: the system bus.
    QString firewalldBus;
    QString networkManagerBus;
    QString ufwConfigurationPath = QStringLiteral("/etc/ufw/ufw.conf");
    // How long each fact may take, and how often an open checklist looks again.
    std::chrono::milliseconds checklistAnswerLimit{1500};
    std::chrono::milliseconds checklistRefresh{5000};

  signals:
    // A line of cardLines() changed.
    void cardLinesChanged();
    // The own Wi-Fi's address came or went.
    void hotspotAddressChanged();
    // The user asked that the server listen on all networks.
    void listenEverywhereRequested();
    // The checklist's one-click fixes of a server or link kept to this computer.
    void listenOnEveryNetworkRequested();
    void shareOnANetworkRequested();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void showParticipantCount();
    // Counts at once when the count has just come into sight.
    void seenChanged();
    void showChecklistItems();
    // Under the guest-network item: the start of the own Wi-Fi, or why there is none.
    QWidget *hotspotOffer();
    QString hotspotOfferState() const;
    void fitRows();
    // The line under the checklist, from the last opening and what was gathered since.
    void showOpeningLine();

    Situation current;
    // This computer's own addresses (network byte order), read again when a reading of the
    // participant port shows an address that is neither counted nor known to be ours.
    QSet<QByteArray> ownAddresses;
    // The count as last shown (nothing while the server is stopped), and the language the line
    // was worded in.
    std::optional<qsizetype> shownCount;
    QString shownLanguage;
    QString shownHotspotOffer;
    // The count row and the own Wi-Fi's lines, under the participant link.
    QPointer<QWidget> rows;
    // Gatherings of the facts started; the one participantFacts came from; another wanted as soon
    // as the one under way ends.
    quint64 gatherings = 0;
    quint64 factsGathering = 0;
    bool gatherAgain = false;
    // The last opening of the port, told while what the gatherings started after it (numbered
    // above `after`) find agrees.
    struct Opening
    {
        velkora::PortOpening outcome;
        quint16 port;
        quint64 after;
    };
    std::optional<Opening> opening;
    // The reading's own thread, so that nothing else in the program waits behind it or it
    // behind anything; and the kernel's socket it asks through, kept from reading to reading.
    std::unique_ptr<QThreadPool> countThread;
    std::shared_ptr<SocketTable::PeerQuestion> question;
    std::optional<velkora::ParticipantCount::Clock::time_point> lastReading;
    QList<QPointer<QWidget>> seenWith;
    bool menuOpen = false;
    bool wasSeen = false;
};
