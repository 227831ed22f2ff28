// The participant panel: the count line under the participant link, and the checklist of why
// nobody gets in.
#include "network/ParticipantPanel.h"
#include "core/Logging.h"
#include "core/network/JoinCard.h"
#include "core/network/ParticipantChecklist.h"
#include "core/network/ParticipantCount.h"
#include "platform/Firewalld.h"
#include "platform/Localisation.h"
#include "platform/NetworkFacts.h"
#include "platform/SocketTable.h"
#include "platform/WifiNetworkName.h"
#include "ui/Look.h"
#ifdef VELKORA_OWN_WIFI
#include "network/OwnWifi.h"
#endif

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include <unistd.h>

using namespace velkora;

namespace {

constexpr int panelWidth = 520;
constexpr int panelMargin = 24;
// A phone opens a few connections; a flood of them must not push the reading past this.
constexpr int maximumConnectionsRead = 20000;

QString L(const QString &text)
{
    return Localisation::translate(text);
}

QLabel *wrapping(const QString &text, int pixelSize, const QColor &colour)
{
    auto *label = Look::plainLabel(text);
    label->setWordWrap(true);
    label->setFont(Look::font(pixelSize));
    Look::setTextColour(label, colour);
    // The panel's column has a fixed width; nested in an item's block, a wrapping label would not
    // be given the height its lines need.
    constexpr int columnWidth = panelWidth - 2 * panelMargin;
    label->setFixedWidth(columnWidth);
    label->setMinimumHeight(label->heightForWidth(columnWidth));
    return label;
}

QPushButton *smallButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setFont(Look::font(12));
    return button;
}

void copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace

ParticipantPanel::ParticipantPanel(QObject *parent)
    : QObject(parent), countThread(std::make_unique<QThreadPool>())
{
    countThread->setMaxThreadCount(1);
    // Kept between readings, however far apart: no thread is made again for each.
    countThread->setExpiryTimeout(-1);
#ifdef VELKORA_OWN_WIFI
    // NetworkManager makes the own Wi-Fi; without it (macOS) there is no such action.
    ownWifi = new OwnWifi(this);
    connect(ownWifi, &OwnWifi::addressChanged, this, &ParticipantPanel::hotspotAddressChanged);
    connect(ownWifi, &OwnWifi::cardStepsChanged, this, &ParticipantPanel::cardLinesChanged);
    connect(ownWifi, &OwnWifi::listenEverywhereRequested, this,
            &ParticipantPanel::listenEverywhereRequested);
    connect(ownWifi, &OwnWifi::rowChanged, this, &ParticipantPanel::fitRows);
    connect(ownWifi, &OwnWifi::availabilityChanged, this, [this] {
        if (checklistPanel)
            showChecklistItems();
    });
#endif
}

ParticipantPanel::~ParticipantPanel()
{
    // A reading under way ends within its time limit; its answer then finds no panel.
    countThread->waitForDone();
}

void ParticipantPanel::watchSeen(QWidget *widget)
{
    if (!widget)
        return;
    seenWith.removeIf([](const QPointer<QWidget> &each) { return each.isNull(); });
    seenWith << widget;
    widget->installEventFilter(this);
    seenChanged();
}

void ParticipantPanel::setMenuOpen(bool open)
{
    menuOpen = open;
    seenChanged();
}

bool ParticipantPanel::countSeen() const
{
    return menuOpen || std::any_of(seenWith.cbegin(), seenWith.cend(), [](const auto &widget) {
               return widget && widget->isVisible();
           });
}

bool ParticipantPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        // After the event the widget's visibility is what it shows.
        QMetaObject::invokeMethod(this, &ParticipantPanel::seenChanged, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void ParticipantPanel::seenChanged()
{
    const bool seen = countSeen();
    if (seen && !wasSeen) {
        // What was counted while nobody looked may be late: looked at again now.
        lastReading.reset();
        if (current.running)
            countParticipants();
    }
    wasSeen = seen;
}

void ParticipantPanel::setSituation(const Situation &situation)
{
    const bool reachChanged = situation.listensHereOnly != current.listensHereOnly ||
                              situation.sharesHereOnly != current.sharesHereOnly ||
                              situation.networkLinkOffered != current.networkLinkOffered;
    current = situation;
#ifdef VELKORA_OWN_WIFI
    ownWifi->setServerHost(situation.running ? situation.host : QString());
#endif
    showParticipantCount();
    // An open checklist follows a fix at once, not at its next look.
    if (reachChanged && checklistPanel)
        gatherParticipantFacts();
}

ParticipantPanel::CardLines ParticipantPanel::cardLines() const
{
    CardLines lines{participantCountLine(), {}, {}, {}, {}, {}};
#ifdef VELKORA_OWN_WIFI
    const OwnWifi::CardSteps steps = ownWifi->cardSteps();
    lines.connectStep = steps.connectStep;
    lines.wifiCode = steps.wifiCode;
    lines.password = steps.password;
    lines.joinStep = steps.joinStep;
    lines.mobileData = steps.mobileData;
#endif
    return lines;
}

QString ParticipantPanel::hotspotAddress() const
{
#ifdef VELKORA_OWN_WIFI
    return ownWifi->isActive() ? ownWifi->address() : QString();
#else
    return {};
#endif
}

void ParticipantPanel::placeCardStep(QWidget *card, const QRect &area, const QRect &noteArea)
{
#ifdef VELKORA_OWN_WIFI
    ownWifi->placeCardStep(card, area, noteArea);
#else
    Q_UNUSED(card)
    Q_UNUSED(area)
    Q_UNUSED(noteArea)
#endif
}

void ParticipantPanel::setMenuItem(QAction *item)
{
#ifdef VELKORA_OWN_WIFI
    ownWifi->setMenuItem(item);
#else
    // Kept in its place, so that the menu's positions are the same everywhere, and never shown.
    item->setText(L(QStringLiteral("Start eigen wifi")));
    item->setVisible(false);
#endif
}

QString ParticipantPanel::hotspotInterface() const
{
#ifdef VELKORA_OWN_WIFI
    return ownWifi->interfaceName();
#else
    return {};
#endif
}

QString ParticipantPanel::participantCountLine() const
{
    return shownCount ? participantCountText(*shownCount, shownLanguage, L) : QString();
}

void ParticipantPanel::countParticipants()
{
    const std::optional<quint16> participantPort = current.port;
    if (!current.running || !participantPort) {
        participantCount.clear();
        lastReading.reset();
        return showParticipantCount();
    }
    // A late count harms nobody who cannot see it: then the table is read seldom.
    const auto now = ParticipantCount::Clock::now();
    if (!countSeen() && lastReading && now - *lastReading < unseenPace)
        return;
    // Filtered by port and state in the kernel, and bounded: a flood of connections gives no
    // reading, and the devices already counted stay until their hold ends.
    if (participantPeers) {
        lastReading = now;
        return takeParticipantPeers(participantPeers(*participantPort, maximumConnectionsRead));
    }
    // The kernel walks every connection of the machine for it, however many another user holds:
    // asked on the count's own thread, through a socket made here in this thread's network.
    if (participantReading)
        return;
    if (!question || question->port() != *participantPort ||
        question->address() != current.serverAddress)
        question = std::make_shared<SocketTable::PeerQuestion>(
            *participantPort, maximumConnectionsRead, current.serverAddress, ::geteuid());
    participantReading = true;
    lastReading = now;
    const QPointer<ParticipantPanel> self(this);
    countThread->start([question = question, self] {
        const std::optional<QList<QByteArray>> peers = question->read();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, peers] {
                if (self)
                    self->takeParticipantPeers(peers);
            },
            Qt::QueuedConnection);
    });
}

void ParticipantPanel::takeParticipantPeers(const std::optional<QList<QByteArray>> &peers)
{
    participantReading = false;
    const auto now = ParticipantCount::Clock::now();
    if (!current.running) {
        participantCount.clear();
        return showParticipantCount();
    }
    if (peers) {
        // Our own addresses are read again only when someone new might be one of them.
        const bool someoneNew =
            std::any_of(peers->cbegin(), peers->cend(), [this](const QByteArray &peer) {
                const QByteArray address = canonicalAddress(peer);
                return !address.isEmpty() && !isLoopbackAddress(address) &&
                       !ownAddresses.contains(address) && !participantCount.remembers(address);
            });
        if (someoneNew) {
            ownAddresses = NetworkFacts::ownAddresses();
            participantCount.forget(ownAddresses);
        }
        participantCount.see(*peers, ownAddresses, now);
    }
    showParticipantCount();
}

void ParticipantPanel::showParticipantCount()
{
    const std::optional<qsizetype> count =
        current.running ? std::optional(participantCount.count(ParticipantCount::Clock::now()))
                        : std::nullopt;
    // Worded again only when the count or the language changed: most polls change neither.
    const QString language = Localisation::nativeLanguage();
    const bool changed = count != shownCount || language != shownLanguage;
    shownCount = count;
    shownLanguage = language;
    if (participantRow) {
        if (count) {
            if (changed || participantLine->text().isEmpty())
                participantLine->setText(participantCountLine());
            whyNobody->setVisible(*count == 0);
        }
        participantRow->setVisible(bool(count));
        fitRows();
    }
    // The join card shows the same line.
    if (changed)
        emit cardLinesChanged();
}

void ParticipantPanel::showParticipantChecklist()
{
    QWidget *window = participantRow ? participantRow->window() : nullptr;
    if (!window)
        return;
    if (checklistPanel) {
        checklistPanel->raise();
        checklistPanel->activateWindow();
        return;
    }
    auto *panel = new QDialog(window, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                          Qt::CustomizeWindowHint);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(L(QStringLiteral("Waarom komt niemand binnen?")));
    panel->setFixedWidth(panelWidth);
    Look::applyDarkLook(panel);
    auto *heading = Look::plainLabel(L(QStringLiteral("Waarom komt niemand binnen?")));
    heading->setFont(Look::font(17, QFont::DemiBold));
    checklistList = new QWidget;
    auto *list = new QVBoxLayout(checklistList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(14);
    list->addWidget(wrapping(L(QStringLiteral("Even kijken…")), 12, Look::secondary));
    checklistNote = wrapping(QString(), 11, Look::orange);
    checklistNote->setVisible(false);
    auto *close = smallButton(L(QStringLiteral("Sluiten")));
    checklistClose = close;
    close->setDefault(true);
    connect(close, &QPushButton::clicked, panel, &QDialog::close);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(panelMargin, panelMargin, panelMargin, panelMargin);
    column->setSpacing(14);
    column->addWidget(heading);
    column->addWidget(checklistList);
    column->addWidget(checklistNote);
    column->addWidget(close, 0, Qt::AlignRight);
    checklistPanel = panel;
    checklistShown.reset();
    opening.reset();
    // Looked at again while it is open.
    auto *refresh = new QTimer(panel);
    refresh->setInterval(checklistRefresh);
    connect(refresh, &QTimer::timeout, this, &ParticipantPanel::gatherParticipantFacts);
    refresh->start();
    panel->show();
    gatherParticipantFacts();
}

void ParticipantPanel::gatherParticipantFacts()
{
    if (checklistGathering || !checklistPanel)
        return;
    checklistGathering = true;

    auto facts = std::make_shared<ParticipantFacts>();
    facts->port = current.port.value_or(current.defaultPort);
    facts->defaultPort = facts->port == current.defaultPort;
    facts->listensHereOnly = current.listensHereOnly;
    facts->sharesHereOnly = current.sharesHereOnly;
    facts->networkLinkOffered = current.networkLinkOffered;
    // Phones on the own Wi-Fi come in through its interface, in NetworkManager's zone for it.
    const QString interfaceName =
        hotspotInterface().isEmpty() ? current.interfaceName : hotspotInterface();
#ifdef VELKORA_OWN_WIFI
    ownWifi->checkAvailability();
#endif
    const QString &sharedAddress = current.sharedAddress;

    // Four answers, each with its own time limit; the panel is filled once all are in.
    auto pending = std::make_shared<int>(4);
    QPointer<ParticipantPanel> weak(this);
    const quint64 number = ++gatherings;
    const auto oneIn = [weak, facts, pending, number] {
        if (--*pending > 0 || !weak)
            return;
        weak->checklistGathering = false;
        weak->participantFacts = *facts;
        weak->factsGathering = number;
        weak->showChecklistItems();
        if (std::exchange(weak->gatherAgain, false))
            weak->gatherParticipantFacts();
    };
    Firewalld::ask(
        this, firewalldBus, interfaceName, facts->port,
        [facts, oneIn](FirewalldFacts answer) {
            facts->firewalld = std::move(answer);
            oneIn();
        },
        checklistAnswerLimit);
    NetworkFacts::askConnectivity(
        this, networkManagerBus,
        [facts, oneIn](std::optional<Connectivity> answer) {
            facts->connectivity = answer;
            oneIn();
        },
        checklistAnswerLimit);
    WifiNetworkName::ask(
        this, interfaceName, networkManagerBus,
        [facts, oneIn](std::optional<QByteArray> ssid) {
            if (ssid)
                facts->wifiName = ssidText(*ssid);
            oneIn();
        },
        checklistAnswerLimit);
    // The routes and interfaces are the kernel's own (procfs, sysfs, netlink), read as the share
    // links read them. ufw's file may lie on a file system whose reads never return: it is read
    // on a thread of its own, and what has not come by the time limit could not be read.
    const NetworkFacts::Routes routes = NetworkFacts::readRoutes(sharedAddress);
    facts->defaultRoute = routes.defaultRoute;
    facts->defaultRouteThroughTunnel = routes.defaultRouteThroughTunnel;
    facts->sharedAddressOnTunnel = routes.sharedAddressOnTunnel;
    NetworkFacts::askUfwSwitch(
        this, ufwConfigurationPath,
        [facts, oneIn](UfwSwitch ufw) {
            facts->ufw = ufw;
            oneIn();
        },
        checklistAnswerLimit);
}

void ParticipantPanel::showChecklistItems()
{
    if (!checklistPanel || !checklistList || !participantFacts)
        return;
    // Each look says what holds now, also of an opening told before.
    showOpeningLine();
    const QList<ChecklistItem> items = participantChecklist(*participantFacts, L);
    // Made again only when something changed, so a refresh keeps the keyboard focus.
    if (checklistShown == items && shownHotspotOffer == hotspotOfferState())
        return;
    checklistShown = items;
    shownHotspotOffer = hotspotOfferState();
    // A fix taken by keyboard makes the list again under the focus: the focus goes on to Close,
    // not to whatever the dialog finds next.
    const QWidget *focused = QApplication::focusWidget();
    const bool focusInList = focused && checklistList->isAncestorOf(focused);
    if (focusInList && checklistClose)
        checklistClose->setFocus(Qt::OtherFocusReason);
    auto *list = static_cast<QVBoxLayout *>(checklistList->layout());
    while (QLayoutItem *old = list->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    for (const ChecklistItem &item : items) {
        auto *block = new QWidget;
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        auto *mark = Look::plainLabel(item.found ? L(QStringLiteral("● Gevonden op deze computer"))
                                                 : L(QStringLiteral("○ Om na te gaan")));
        mark->setFont(Look::font(11, QFont::Medium));
        Look::setTextColour(mark, item.found ? Look::orange : Look::secondary);
        auto *title = Look::plainLabel(item.title);
        title->setFont(Look::font(14, QFont::DemiBold));
        column->addWidget(Look::row({title, mark}));
        column->addWidget(wrapping(item.advice, 12, Look::label));
        for (const QString &command : item.commands) {
            auto *text = Look::plainLabel(command);
            text->setFont(Look::font(11, QFont::Normal, true));
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            auto *copyButton = smallButton(L(QStringLiteral("Kopieer")));
            copyButton->setAccessibleName(L(QStringLiteral("Kopieer %1")).arg(command));
            connect(copyButton, &QPushButton::clicked, this, [command] { copyText(command); });
            column->addWidget(Look::row({text, copyButton}));
        }
        if (!item.fixButton.isEmpty()) {
            auto *fix = smallButton(item.fixButton);
            connect(fix, &QPushButton::clicked, this,
                    participantFacts->listensHereOnly
                        ? &ParticipantPanel::listenOnEveryNetworkRequested
                        : &ParticipantPanel::shareOnANetworkRequested);
            column->addWidget(fix, 0, Qt::AlignLeft);
        }
        if (!item.openPortButton.isEmpty()) {
            auto *openPort = smallButton(item.openPortButton);
            connect(openPort, &QPushButton::clicked, this,
                    &ParticipantPanel::openPortUntilTomorrow);
            column->addWidget(openPort, 0, Qt::AlignLeft);
        }
        if (item.kind == ChecklistItem::Kind::GuestNetwork)
            if (QWidget *offer = hotspotOffer())
                column->addWidget(offer, 0, Qt::AlignLeft);
        list->addWidget(block);
        // A layout shows a widget added to a visible panel only at the next turn of the event
        // loop; shown now, it counts in the size the panel is fitted to below.
        block->show();
    }
    // So that a list grown shorter or longer leaves no room behind and wants none.
    list->activate();
    if (QLayout *column = checklistPanel->layout())
        column->activate();
    checklistPanel->adjustSize();
}

void ParticipantPanel::openPortUntilTomorrow()
{
    if (!participantFacts || participantFacts->firewalld.state != FirewalldFacts::State::Known)
        return;
    const quint16 openedPort = participantFacts->port;
    QPointer<ParticipantPanel> weak(this);
    // firewalld is asked about the zone by the name it gave, not the one shown.
    Firewalld::openPort(this, firewalldBus, participantFacts->firewalld.zoneName, openedPort,
                        [weak, openedPort](Firewalld::Opened opened) {
                            if (!weak)
                                return;
                            const PortOpening outcome =
                                opened == Firewalld::Opened::Yes       ? PortOpening::Opened
                                : opened == Firewalld::Opened::Refused ? PortOpening::Refused
                                                                       : PortOpening::Failed;
                            weak->opening = Opening{outcome, openedPort, weak->gatherings};
                            weak->showOpeningLine();
                            // Looked at again at once, after a look under way if there is one.
                            if (weak->checklistGathering)
                                weak->gatherAgain = true;
                            else
                                weak->gatherParticipantFacts();
                        });
}

void ParticipantPanel::showOpeningLine()
{
    if (!checklistPanel || !checklistNote)
        return;
    // Only a look that began after the opening ended can say otherwise.
    const std::optional<ParticipantFacts> later =
        opening && participantFacts && factsGathering > opening->after ? participantFacts
                                                                       : std::nullopt;
    const QString line =
        opening ? portOpeningLine(opening->outcome, opening->port, later, L) : QString();
    if (line.isEmpty())
        opening.reset();
    QLabel *note = checklistNote;
    if (note->text() == line && note->isHidden() == line.isEmpty())
        return;
    note->setText(line);
    note->setMinimumHeight(line.isEmpty() ? 0 : note->heightForWidth(note->width()));
    note->setVisible(!line.isEmpty());
    checklistPanel->adjustSize();
}

QWidget *ParticipantPanel::buildRow()
{
    participantLine = Look::plainLabel(QString());
    participantLine->setFont(Look::font(12, QFont::Medium));
    Look::setTextColour(participantLine, Look::secondary);
    whyNobody = new QPushButton(L(QStringLiteral("Waarom komt niemand binnen?")));
    whyNobody->setFlat(true);
    whyNobody->setCursor(Qt::PointingHandCursor);
    whyNobody->setAutoDefault(false);
    whyNobody->setFont(Look::font(12));
    connect(whyNobody, &QPushButton::clicked, this, &ParticipantPanel::showParticipantChecklist);
    participantRow = Look::row({participantLine, whyNobody});
    participantRow->setVisible(false);
    rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(participantRow);
#ifdef VELKORA_OWN_WIFI
    column->addWidget(ownWifi->buildRow());
#endif
    showParticipantCount();
    fitRows();
    return rows;
}

void ParticipantPanel::fitRows()
{
    // Hidden as a whole when it shows nothing, so that the window keeps no gap for it.
    if (!rows)
        return;
    bool shown = participantRow && !participantRow->isHidden();
#ifdef VELKORA_OWN_WIFI
    shown = shown || (ownWifi->row && !ownWifi->row->isHidden());
#endif
    if (rows->isHidden() == shown)
        rows->setVisible(shown);
}

QString ParticipantPanel::hotspotOfferState() const
{
#ifdef VELKORA_OWN_WIFI
    if (ownWifi->isOn())
        return QStringLiteral("on");
    if (!ownWifi->availabilityKnown())
        return QString();
    return ownWifi->unavailable.isEmpty() ? QStringLiteral("offer") : ownWifi->unavailable;
#else
    return {};
#endif
}

QWidget *ParticipantPanel::hotspotOffer()
{
#ifdef VELKORA_OWN_WIFI
    const QString state = hotspotOfferState();
    if (state.isEmpty() || state == QLatin1String("on"))
        return nullptr;
    if (state != QLatin1String("offer"))
        return wrapping(ownWifi->unavailable, 12, Look::secondary);
    auto *start = smallButton(L(QStringLiteral("Start eigen wifi")));
    connect(start, &QPushButton::clicked, ownWifi, &OwnWifi::start);
    return start;
#else
    return nullptr;
#endif
}

void ParticipantPanel::applyTexts()
{
    if (whyNobody)
        whyNobody->setText(L(QStringLiteral("Waarom komt niemand binnen?")));
#ifdef VELKORA_OWN_WIFI
    ownWifi->applyTexts();
#endif
    showParticipantCount();
    if (checklistPanel)
        showChecklistItems();
}
