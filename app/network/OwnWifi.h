// The own Wi-Fi: a NetworkManager access point that phones join when the venue's network keeps
// them apart. Owns its window lines, its name and passphrase (kept in the settings) and its
// client of NetworkManager; the participant panel holds it.
#pragma once

#include "core/network/Hotspot.h"
#include "platform/NetworkManagerHotspot.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMessageBox;
class QPushButton;
class QWidget;

class OwnWifi : public QObject
{
    Q_OBJECT

  public:
    explicit OwnWifi(QObject *parent = nullptr);
    ~OwnWifi() override;

    // Where NetworkManager is asked; empty: the system bus. Tests put a stand-in there.
    QString networkManagerBus;
    std::chrono::milliseconds answerLimit{NetworkManagerHotspot::defaultAnswerLimit};

    // The window's lines: the name and passphrase with the stop button while on, what went wrong,
    // and the offer to listen on all networks. Made with each window.
    QWidget *buildRow();
    void applyTexts();

    // Looks whether a start can be offered; `unavailable` then holds the reason, or nothing.
    void checkAvailability();
    bool availabilityKnown() const { return known; }
    QString unavailable;

    void start();
    void stop();
    // A new passphrase, kept; an access point that is on starts again with it.
    void newPassphrase();

    bool isOn() const;
    bool isActive() const;
    // The access point's address and interface as NetworkManager reports them; empty while none.
    QString address() const;
    QString interfaceName() const;
    // The name and passphrase in use (read from the settings, made when missing or wrong).
    QString name();
    QString passphrase();

    // The server's listening address: one other than the access point's keeps phones out.
    void setServerHost(const QString &host);

    // The join card's lines while the access point is on; all empty otherwise.
    struct CardSteps
    {
        QString connectStep;
        QString wifiCode;
        QString password;
        QString joinStep;
        QString mobileData;
        bool operator==(const CardSteps &) const = default;
    };
    CardSteps cardSteps() const;
    // Places the step on the join card `card`: the step line, the Wi-Fi code and the password in
    // large type in `area`, the note in `noteArea`. No card, or no step: its parts are hidden.
    void placeCardStep(QWidget *card, const QRect &area, const QRect &noteArea);
    // The tray menu's start and stop.
    void setMenuItem(QAction *item);
    QPointer<QAction> menuItem;
    QPointer<QLabel> cardStep;
    QPointer<QLabel> cardCode;
    QPointer<QLabel> cardPassword;
    QPointer<QLabel> cardNote;

    QPointer<NetworkManagerHotspot> client;
    QPointer<QWidget> row;
    QPointer<QLabel> wifiLine;
    QPointer<QPushButton> stopButton;
    QPointer<QPushButton> newPasswordButton;
    QPointer<QLabel> listenLine;
    QPointer<QPushButton> listenButton;
    QPointer<QLabel> note;
    // The question before a start that ends the computer's own Wi-Fi connection.
    QPointer<QMessageBox> confirmation;

  signals:
    // The access point's address came or went: the links follow it.
    void addressChanged();
    void cardStepsChanged();
    // The window's lines changed what they show.
    void rowChanged();
    void availabilityChanged();
    // The user asked that the server listen on all networks (stop, save, start).
    void listenEverywhereRequested();

  private:
    NetworkManagerHotspot *hotspot();
    void readCredentials();
    void startOn(const velkora::HotspotDevice &device);
    // The note under the lines: what went wrong, worded when it is shown; nothing: no note.
    void tell(std::function<QString()> line);
    void showRow();
    void takeFailure(NetworkManagerHotspot::Failure failure, quint32 reason);

    std::optional<QString> kept;
    std::optional<QString> keptPassphrase;
    bool known = false;
    bool checking = false;
    bool starting = false;
    bool wasActive = false;
    QString serverHost;
    std::function<QString()> note_;
};
