// OwnWifi: the own Wi-Fi's window lines, its kept name and passphrase, and the start, the stop and
// what NetworkManager tells on the way.
#include "network/OwnWifi.h"
#include "core/network/JoinCard.h"
#include "core/network/ParticipantChecklist.h"
#include "platform/Localisation.h"
#include "platform/WifiNetworkName.h"
#include "ui/CardParts.h"
#include "ui/Look.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

#include <vector>

using namespace velkora;

namespace {

// Runs a Wi-Fi access point through NetworkManager and shows its state in a window row, a menu
// item and a join card. A start first asks for the devices, chooses one, and puts a question to
// the user if that would end the current connection; only then does the client get its settings.
// The client's signals lead back to showRow, which redraws from the current state. Answers come
// later through callbacks, so flags hold off a repeated request and guarded pointers cover an
// object that is gone by then. Notes are kept as functions, so that they can be worded again in
// another language.
const QString nameKey = QStringLiteral("VelkoraOwnWifiName");
const QString passphraseKey = QStringLiteral("VelkoraOwnWifiPassphrase");

QString L(const QString &text)
{
    return Localisation::translate(text);
}

// The result runs from 0 up to but not including bound, so a bound of 10 gives 0 to 9.
quint32 systemRandomBelow(quint32 bound)
{
    return QRandomGenerator::system()->bounded(bound);
}

// This login's name, from the user database rather than the environment.
QString loginName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both are
    // tested. The fallback is the user number as text, such as "1000".
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString::number(getuid());
    // pw_name points into buffer, so the text is converted to a QString of its own before the
    // buffer goes.
    return QString::fromLocal8Bit(found->pw_name);
}

QPushButton *smallButton()
{
    auto *button = new QPushButton;
    // In a dialog, an auto-default button could be pressed by the Enter key.
    button->setAutoDefault(false);
    button->setFont(Look::font(12));
    return button;
}

} // namespace

OwnWifi::OwnWifi(QObject *parent) : QObject(parent)
{
    // Quit ends it too; a crash leaves it to NetworkManager, which ends it with our bus connection.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &OwnWifi::stop);
}

// Deleting the client here, and not leaving it to the QObject parent, lets its destroyed handler
// run while the fields it resets still exist.
OwnWifi::~OwnWifi()
{
    // The client's bus connection ends with it, and NetworkManager ends the access point.
    delete client;
}

// The client is made at first use, and again if it was deleted, since the guarded pointer is then
// null. networkManagerBus and answerLimit are read only at that moment, so a later change does not
// reach an existing client.
NetworkManagerHotspot *OwnWifi::hotspot()
{
    if (client)
        return client;
    client = new NetworkManagerHotspot(networkManagerBus, this);
    client->answerLimit = answerLimit;
    // What a client learnt or had under way goes with it.
    connect(client, &QObject::destroyed, this, [this] {
        known = false;
        checking = false;
        starting = false;
    });
    connect(client, &NetworkManagerHotspot::stateChanged, this, [this](HotspotState state) {
        if (state == HotspotState::Active) {
            // This is remembered for takeFailure, which words a failure after this point as a stop
            // and one before it as a failed start. The note of an earlier failure is cleared as
            // well.
            wasActive = true;
            tell(nullptr);
        }
        showRow();
        emit cardStepsChanged();
    });
    connect(client, &NetworkManagerHotspot::addressChanged, this, [this] {
        showRow();
        emit addressChanged();
        emit cardStepsChanged();
    });
    connect(client, &NetworkManagerHotspot::failed, this, &OwnWifi::takeFailure);
    return client;
}

// Fills kept and keptPassphrase from the settings at the first call; later calls return at once. A
// missing or invalid value is made anew and written back, so the same one is found next time.
void OwnWifi::readCredentials()
{
    if (kept && keptPassphrase)
        return;
    QSettings settings;
    const QVariant name = settings.value(nameKey);
    const QVariant passphrase = settings.value(passphraseKey);
    const auto random = RandomBelow(systemRandomBelow);
    // The stored value must be a string as well as a valid name; anything else is replaced without
    // a note.
    if (name.typeId() == QMetaType::QString && isHotspotName(name.toString())) {
        kept = name.toString();
    } else {
        kept = newHotspotName(random);
        settings.setValue(nameKey, *kept);
    }
    if (passphrase.typeId() == QMetaType::QString && isHotspotPassphrase(passphrase.toString())) {
        keptPassphrase = passphrase.toString();
    } else {
        // A kept one of the wrong length or alphabet is replaced, and that is said once.
        if (settings.contains(passphraseKey))
            tell([] {
                return L(
                    QStringLiteral("Het bewaarde wachtwoord van de eigen wifi was ongeldig; er is "
                                   "een nieuw gemaakt."));
            });
        // tell has already redrawn the row by now, with keptPassphrase possibly still empty.
        // showRow therefore tests both values before it reads them.
        keptPassphrase = newHotspotPassphrase(random);
        settings.setValue(passphraseKey, *keptPassphrase);
    }
}

QString OwnWifi::name()
{
    readCredentials();
    return *kept;
}

QString OwnWifi::passphrase()
{
    readCredentials();
    return *keptPassphrase;
}

void OwnWifi::newPassphrase()
{
    readCredentials();
    keptPassphrase = newHotspotPassphrase(systemRandomBelow);
    QSettings().setValue(passphraseKey, *keptPassphrase);
    // This is read before stop is called, because the state may change as soon as the client is
    // told to stop.
    const bool restart = isOn();
    if (restart) {
        // Started again with the new one once NetworkManager has ended the old one.
        const QPointer<OwnWifi> self(this);
        // The handler has to disconnect itself, but its connection is known only after connect
        // returns. The shared pointer lets it read the value filled in afterwards. Without the
        // disconnect, each later stop would start the access point again.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(client, &NetworkManagerHotspot::stateChanged, this,
                              [self, connection](HotspotState state) {
                                  if (state != HotspotState::Off || !self)
                                      return;
                                  disconnect(*connection);
                                  self->start();
                              });
        // The handler is connected before this call, so an Off state reported during the stop is
        // not missed.
        stop();
    }
    showRow();
    emit cardStepsChanged();
}

// On means any state but Off, so it includes an access point that is still starting. isActive
// holds only once the client reports Active.
bool OwnWifi::isOn() const
{
    return client && client->state() != HotspotState::Off;
}

bool OwnWifi::isActive() const
{
    return client && client->state() == HotspotState::Active;
}

QString OwnWifi::address() const
{
    return client ? client->address() : QString();
}

QString OwnWifi::interfaceName() const
{
    return isOn() ? client->interfaceName() : QString();
}

// An unchanged host returns early and so causes no redraw and no rowChanged signal.
void OwnWifi::setServerHost(const QString &host)
{
    if (host == serverHost)
        return;
    serverHost = host;
    showRow();
}

// Only one check runs at a time; a call made while an answer is awaited does nothing. The answer
// itself clears the flag, and so does the end of the client.
void OwnWifi::checkAvailability()
{
    if (checking)
        return;
    checking = true;
    const QPointer<OwnWifi> self(this);
    hotspot()->findDevices([self](std::optional<QList<HotspotDevice>> devices,
                                  NetworkManagerHotspot::Failure failure) {
        if (!self)
            return;
        self->checking = false;
        // The old values are kept to compare with the answer. The signal is sent for the first
        // answer, and after that only when the reason differs: two answers of "no Wi-Fi" in a row
        // send it once.
        const QString before = self->unavailable;
        const bool knownBefore = self->known;
        // No list means that the question itself failed. A list that was received, even an empty
        // one, goes to chooseHotspotDevice instead.
        if (!devices) {
            self->unavailable = failure == NetworkManagerHotspot::Failure::NoNetworkManager
                                    ? L(QStringLiteral("NetworkManager draait niet"))
                                    : L(QStringLiteral("NetworkManager antwoordde niet op tijd"));
        } else {
            const HotspotDeviceChoice choice = chooseHotspotDevice(*devices);
            self->unavailable =
                choice.outcome == HotspotDeviceChoice::Outcome::NoWifi
                    ? L(QStringLiteral("Deze computer heeft geen wifi"))
                : choice.outcome == HotspotDeviceChoice::Outcome::NoAccessPointMode
                    ? L(QStringLiteral("De wifi van deze computer kan geen hotspot maken"))
                    : QString();
        }
        self->known = true;
        if (!knownBefore || before != self->unavailable) {
            self->showRow();
            emit self->availabilityChanged();
        }
    });
}

void OwnWifi::start()
{
    // The question closes with deletion, which makes this pointer null again. While it is still
    // open, a new start brings it forward and does not ask twice.
    if (confirmation) {
        confirmation->raise();
        confirmation->activateWindow();
        return;
    }
    if (isOn() || starting)
        return;
    readCredentials();
    tell(nullptr);
    // Covers the time until the devices are known, when isOn is still false and a second call
    // would otherwise pass the test above.
    starting = true;
    const QPointer<OwnWifi> self(this);
    hotspot()->findDevices([self](std::optional<QList<HotspotDevice>> devices,
                                  NetworkManagerHotspot::Failure failure) {
        if (!self)
            return;
        self->starting = false;
        // Reason 0 makes takeFailure choose a wording without a reason code from NetworkManager.
        if (!devices)
            return self->takeFailure(failure, 0);
        const HotspotDeviceChoice choice = chooseHotspotDevice(*devices);
        if (choice.outcome == HotspotDeviceChoice::Outcome::NoWifi)
            return self->tell([] { return L(QStringLiteral("Deze computer heeft geen wifi")); });
        if (choice.outcome == HotspotDeviceChoice::Outcome::NoAccessPointMode)
            return self->tell([] {
                return L(QStringLiteral("De wifi van deze computer kan geen hotspot maken"));
            });
        if (!choice.endsConnection)
            return self->startOn(choice.device);
        // The computer's only Wi-Fi carries its connection: asked first, naming that network.
        const HotspotDevice device = choice.device;
        WifiNetworkName::ask(
            self, device.interfaceName, self->networkManagerBus,
            [self, device](std::optional<QByteArray> ssid) {
                if (!self)
                    return;
                // The name may be absent, or its bytes may not convert to text; either way the
                // question names the interface, for instance "wlan0".
                const QString network =
                    (ssid ? ssidText(*ssid) : std::nullopt).value_or(device.interfaceName);
                auto *question = new QMessageBox(
                    QMessageBox::Question, QStringLiteral("Velkora"),
                    L(QStringLiteral("Je wifi-verbinding met %1 stopt zolang de eigen wifi aan "
                                     "staat"))
                        .arg(network),
                    QMessageBox::NoButton, self->row ? self->row->window() : nullptr);
                // The network's name is part of the text, and as plain text its characters are
                // shown as they are and not read as formatting.
                question->setTextFormat(Qt::PlainText);
                question->setAttribute(Qt::WA_DeleteOnClose);
                QPushButton *go =
                    question->addButton(L(QStringLiteral("Toch starten")), QMessageBox::AcceptRole);
                question->addButton(L(QStringLiteral("Annuleren")), QMessageBox::RejectRole);
                connect(go, &QPushButton::clicked, self, [self, device] {
                    if (self)
                        self->startOn(device);
                });
                self->confirmation = question;
                // open returns at once, so the program goes on while the question stands. Only a
                // click on the accepting button leads to startOn; cancelling or closing starts
                // nothing.
                question->open();
            });
    });
}

// The state is tested again because time has passed since start, above all while the question was
// open. Clearing wasActive makes a failure of this attempt read as a failed start, even if an
// earlier access point had been active.
void OwnWifi::startOn(const HotspotDevice &device)
{
    if (isOn())
        return;
    wasActive = false;
    hotspot()->start(hotspotSettings(name(), passphrase(), loginName()), device.path,
                     device.interfaceName);
}

// Uses the existing client and not hotspot(), so that a stop, also the one at quit, does not make
// a client just to stop it.
void OwnWifi::stop()
{
    if (client)
        client->stop();
}

void OwnWifi::takeFailure(NetworkManagerHotspot::Failure failure, quint32 reason)
{
    using Failure = NetworkManagerHotspot::Failure;
    if (failure == Failure::Refused) {
        tell([] {
            return L(QStringLiteral("Je mag hier geen eigen wifi maken; een beheerder kan het "
                                    "toestaan in polkit (org.freedesktop.NetworkManager."
                                    "network-control en settings.modify.own)."));
        });
    } else {
        // Kept as what it means, and worded again in a new language.
        tell([failure, reason, active = wasActive] {
            const QString why = failure == Failure::NoNetworkManager
                                    ? (active ? L(QStringLiteral("NetworkManager stopte"))
                                              : L(QStringLiteral("NetworkManager draait niet")))
                                : failure == Failure::NoAnswer
                                    ? L(QStringLiteral("NetworkManager antwoordde niet op tijd"))
                                : reason != 0 ? hotspotEndReason(reason, L)
                                              : L(QStringLiteral("NetworkManager weigerde het"));
            return (active ? L(QStringLiteral("De eigen wifi stopte: %1."))
                           : L(QStringLiteral("De eigen wifi startte niet: %1.")))
                .arg(why);
        });
    }
    wasActive = false;
    showRow();
}

// Takes a function that words the note at each redraw; nullptr leaves note_ empty, which removes
// the note.
void OwnWifi::tell(std::function<QString()> line)
{
    note_ = std::move(line);
    showRow();
}

// Being const, this cannot read the credentials and gives empty steps until they have been read.
// The empty wifiCode is what tells placeCardStep to hide its parts.
OwnWifi::CardSteps OwnWifi::cardSteps() const
{
    if (!isActive() || !kept || !keptPassphrase)
        return {};
    return CardSteps{L(QStringLiteral("1. Verbind met wifi %1")).arg(*kept),
                     wifiQrText(*kept, *keptPassphrase),
                     L(QStringLiteral("Wachtwoord %1")).arg(*keptPassphrase),
                     L(QStringLiteral("2. Scan de code om mee te doen")),
                     L(QStringLiteral("Zet mobiele data uit als je telefoon vraagt of je verbonden "
                                      "wilt blijven"))};
}

void OwnWifi::placeCardStep(QWidget *card, const QRect &area, const QRect &noteArea)
{
    const CardSteps steps = cardSteps();
    const std::optional<QrCode> code =
        steps.wifiCode.isEmpty() ? std::nullopt : qrCode(steps.wifiCode.toUtf8());
    if (!card || !code) {
        for (QLabel *part :
             {cardStep.data(), cardCode.data(), cardPassword.data(), cardNote.data()})
            if (part)
                part->hide();
        return;
    }
    // Made on the card the first time, and again on another card.
    if (!cardStep || cardStep->parentWidget() != card) {
        delete cardStep;
        delete cardCode;
        delete cardPassword;
        delete cardNote;
        cardStep = Look::plainLabel(QString());
        cardCode = new QLabel;
        cardPassword = Look::plainLabel(QString());
        cardNote = Look::plainLabel(QString());
        for (QLabel *part :
             {cardStep.data(), cardCode.data(), cardPassword.data(), cardNote.data()}) {
            part->setParent(card);
            part->setAlignment(Qt::AlignCenter);
        }
        cardPassword->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Look::setTextColour(cardNote, Look::secondary);
    }
    // The same arithmetic as the link's step: the step line above the code, the password below it
    // in the large type an address to type gets.
    CardInput input;
    input.window = area.size();
    // The quiet zone lies on both sides of the code, so it counts twice in the width.
    input.modules = code->size + 2 * qrQuietZone;
    input.lineHeight = 1.0;
    // The position in this array is the CardLine value the loop casts to, so the texts must stand
    // in the order of that enum.
    const QString texts[cardLineCount] = {steps.connectStep, QString(), steps.password, QString(),
                                          QString()};
    for (int i = 0; i < cardLineCount; ++i) {
        const QFontMetrics metrics(cardFont(CardLine(i), cardReferenceSize));
        // The line height is kept as a ratio to the font size, and the largest one counts: heights
        // of 115 and 120 at a reference size of 100 give 1.2. The cast to double prevents a
        // whole-number division.
        input.lineHeight = std::max(input.lineHeight, double(metrics.height()) / cardReferenceSize);
        if (!texts[i].isEmpty())
            input.widths[i] = std::max(1, metrics.horizontalAdvance(texts[i]));
    }
    const CardLayout layout = joinCardLayout(input);
    const QPoint offset = area.topLeft();
    const auto show = [&](QLabel *label, CardLine line, const QString &text) {
        const QRect &rect = layout.line(line);
        // The layout can leave a line without room; its label is then hidden and keeps its old
        // text.
        label->setVisible(!rect.isEmpty());
        if (rect.isEmpty())
            return;
        label->setText(text);
        label->setFont(cardFont(line, layout.fontSize(line)));
        place(label, rect.translated(offset));
    };
    show(cardStep, CardLine::Title, steps.connectStep);
    show(cardPassword, CardLine::Address, steps.password);
    // The picture is drawn again only when the code's content or its scale differs from what the
    // label's properties remember. A new label has neither property, so it is drawn the first
    // time.
    if (cardCode->property("shownFor").toString() != steps.wifiCode ||
        cardCode->property("shownScale").toInt() != layout.scale) {
        cardCode->setPixmap(QPixmap::fromImage(codeImage(*code, layout.scale)));
        cardCode->setProperty("shownFor", steps.wifiCode);
        cardCode->setProperty("shownScale", layout.scale);
    }
    place(cardCode, layout.code.translated(offset));
    cardCode->show();
    // The note in the strip under both steps, as large as its width allows.
    const QFontMetrics reference(cardFont(CardLine::Count, cardReferenceSize));
    const int noteWidth = std::max(1, reference.horizontalAdvance(steps.mobileData));
    // The smaller of two limits wins: seven tenths of the strip's height and nine tenths of its
    // width. With a reference size of 100, a reference height of 120 and a text width of 2000, a
    // strip of 800 by 60 gives 35 by height and 36 by width, so 35.
    const int size = std::clamp(
        std::min(noteArea.height() * cardReferenceSize * 7 / (10 * std::max(1, reference.height())),
                 noteArea.width() * 9 / 10 * cardReferenceSize / noteWidth),
        1, 200);
    cardNote->setText(steps.mobileData);
    cardNote->setFont(cardFont(CardLine::Count, size));
    place(cardNote, noteArea);
    cardNote->show();
    for (QLabel *part : {cardStep.data(), cardCode.data(), cardPassword.data(), cardNote.data()})
        part->raise();
}

void OwnWifi::setMenuItem(QAction *item)
{
    menuItem = item;
    // The state is read at the click, so one menu item both starts and stops. An access point that
    // is still starting counts as on and is stopped.
    connect(item, &QAction::triggered, this, [this] {
        if (isOn())
            stop();
        else
            start();
    });
    showRow();
}

// The row is returned without a parent, so the caller has to place it. The fields point to the
// parts of the row built last.
QWidget *OwnWifi::buildRow()
{
    wifiLine = Look::plainLabel(QString());
    wifiLine->setFont(Look::font(12, QFont::Medium));
    wifiLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stopButton = smallButton();
    connect(stopButton, &QPushButton::clicked, this, &OwnWifi::stop);
    newPasswordButton = smallButton();
    connect(newPasswordButton, &QPushButton::clicked, this, &OwnWifi::newPassphrase);
    listenLine = Look::plainLabel(QString());
    listenLine->setWordWrap(true);
    listenLine->setFont(Look::font(11));
    Look::setTextColour(listenLine, Look::orange);
    listenButton = smallButton();
    connect(listenButton, &QPushButton::clicked, this, &OwnWifi::listenEverywhereRequested);
    note = Look::plainLabel(QString());
    note->setWordWrap(true);
    note->setFont(Look::font(11));
    Look::setTextColour(note, Look::orange);

    row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The name and password on a line of their own, the buttons under them.
    auto *onBlock = new QWidget;
    auto *lines = new QVBoxLayout(onBlock);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addWidget(stopButton);
    buttons->addWidget(newPasswordButton);
    buttons->addStretch();
    // This makes onBlock the parent of wifiLine, and showRow hides the whole block through that
    // parent. Moving the label into another container would change what gets hidden.
    lines->addWidget(wifiLine);
    lines->addLayout(buttons);
    column->addWidget(onBlock);
    column->addWidget(listenLine);
    column->addWidget(listenButton, 0, Qt::AlignLeft);
    column->addWidget(note);
    // Called last, because showRow tests only row for null and then uses the other parts directly.
    applyTexts();
    return row;
}

void OwnWifi::applyTexts()
{
    // The parts are tested one by one, since the language can change while no row exists; showRow
    // at the end still updates the menu item.
    if (stopButton)
        stopButton->setText(L(QStringLiteral("Stop eigen wifi")));
    if (newPasswordButton)
        newPasswordButton->setText(L(QStringLiteral("Nieuw wachtwoord")));
    if (listenLine)
        listenLine->setText(L(QStringLiteral("De server luistert op één netwerk; voor de eigen "
                                             "wifi moet hij op alle netwerken luisteren.")));
    if (listenButton)
        listenButton->setText(L(QStringLiteral("Luister op alle netwerken")));
    showRow();
}

void OwnWifi::showRow()
{
    const bool on = isOn();
    if (menuItem) {
        menuItem->setText(on ? L(QStringLiteral("Stop eigen wifi"))
                             : L(QStringLiteral("Start eigen wifi")));
        // The item stays enabled while on, so that a stop is possible whatever the check said, and
        // also before the first check has answered.
        menuItem->setEnabled(on || !known || unavailable.isEmpty());
    }
    if (!row)
        return;
    const bool active = isActive();
    if (on && kept && keptPassphrase)
        wifiLine->setText(
            active ? L(QStringLiteral("Eigen wifi: %1 · wachtwoord %2")).arg(*kept, *keptPassphrase)
                   : L(QStringLiteral("Eigen wifi start…")));
    wifiLine->parentWidget()->setVisible(on);
    newPasswordButton->setVisible(active);
    const bool otherHost = active && !serverHost.isEmpty() &&
                           serverHost != QLatin1String("0.0.0.0") && serverHost != address();
    listenLine->setVisible(otherHost);
    listenButton->setVisible(otherHost);
    const QString noteText = note_ ? note_() : QString();
    note->setText(noteText);
    note->setVisible(!noteText.isEmpty());
    const bool shown = on || otherHost || !noteText.isEmpty();
    // isHidden tells whether the row itself was hidden, whereas isVisible would also be false
    // while its window is not shown. Equal values mean the row is in the wrong state: hidden but
    // to be shown, or the reverse.
    if (row->isHidden() == shown)
        row->setVisible(shown);
    // Sent at each redraw of an existing row, even when nothing differs, so a slot that leads back
    // to showRow would repeat without end.
    emit rowChanged();
}
