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

QWidget *row(const QList<QWidget *> &views)
{
    auto *stack = new QWidget;
    auto *layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget *view : views)
        layout->addWidget(view, 0, Qt::AlignVCenter);
    layout->addStretch();
    return stack;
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
    current = situation;
    showParticipantCount();
}

ParticipantPanel::CardLines ParticipantPanel::cardLines() const
{
    return CardLines{participantCountLine()};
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
    const QString &interfaceName = current.interfaceName;
    const QString &sharedAddress = current.sharedAddress;

    // Four answers, each with its own time limit; the panel is filled once all are in.
    auto pending = std::make_shared<int>(4);
    QPointer<ParticipantPanel> weak(this);
    const auto oneIn = [weak, facts, pending] {
        if (--*pending > 0 || !weak)
            return;
        weak->checklistGathering = false;
        weak->participantFacts = *facts;
        weak->showChecklistItems();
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
    // The routes and interfaces are the kernel's own, read as the share links read them; ufw's
    // file may lie on a slow file system, so it is read off the main thread, and what has not
    // come by the time limit counts as unknown.
    const NetworkFacts::Routes routes = NetworkFacts::readRoutes(sharedAddress);
    facts->defaultRoute = routes.defaultRoute;
    facts->defaultRouteThroughTunnel = routes.defaultRouteThroughTunnel;
    facts->sharedAddressOnTunnel = routes.sharedAddressOnTunnel;
    auto answered = std::make_shared<bool>(false);
    const auto takeUfw = [facts, oneIn, answered](std::optional<bool> enabled) {
        if (std::exchange(*answered, true))
            return;
        facts->ufwActive = enabled;
        oneIn();
    };
    QTimer::singleShot(checklistAnswerLimit, this, [takeUfw] { takeUfw(std::nullopt); });
    QThreadPool::globalInstance()->start([weak, takeUfw, path = ufwConfigurationPath] {
        const std::optional<bool> enabled = NetworkFacts::readUfwEnabled(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, takeUfw, enabled] {
                if (weak)
                    takeUfw(enabled);
            },
            Qt::QueuedConnection);
    });
}

void ParticipantPanel::showChecklistItems()
{
    if (!checklistPanel || !checklistList || !participantFacts)
        return;
    const QList<ChecklistItem> items = participantChecklist(*participantFacts, L);
    // Made again only when something changed, so a refresh keeps the keyboard focus.
    if (checklistShown == items)
        return;
    checklistShown = items;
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
        column->addWidget(row({title, mark}));
        column->addWidget(wrapping(item.advice, 12, Look::label));
        for (const QString &command : item.commands) {
            auto *text = Look::plainLabel(command);
            text->setFont(Look::font(11, QFont::Normal, true));
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            auto *copyButton = smallButton(L(QStringLiteral("Kopieer")));
            copyButton->setAccessibleName(L(QStringLiteral("Kopieer %1")).arg(command));
            connect(copyButton, &QPushButton::clicked, this, [command] { copyText(command); });
            column->addWidget(row({text, copyButton}));
        }
        if (!item.openPortButton.isEmpty()) {
            auto *openPort = smallButton(item.openPortButton);
            connect(openPort, &QPushButton::clicked, this,
                    &ParticipantPanel::openPortUntilTomorrow);
            column->addWidget(openPort, 0, Qt::AlignLeft);
        }
        list->addWidget(block);
    }
    checklistPanel->adjustSize();
}

void ParticipantPanel::openPortUntilTomorrow()
{
    if (!participantFacts || participantFacts->firewalld.state != FirewalldFacts::State::Known)
        return;
    const quint16 openedPort = participantFacts->port;
    QPointer<ParticipantPanel> weak(this);
    Firewalld::openPort(
        this, firewalldBus, participantFacts->firewalld.zone, openedPort,
        [weak, openedPort](Firewalld::Opened opened) {
            if (!weak || !weak->checklistNote)
                return;
            const QString note =
                opened == Firewalld::Opened::Yes
                    ? L(QStringLiteral("Poort %1 is open tot morgen.")).arg(openedPort)
                : opened == Firewalld::Opened::Refused
                    ? L(QStringLiteral("firewalld staat dit niet toe; gebruik de "
                                       "opdracht hierboven."))
                    : L(QStringLiteral("Poort %1 openen lukte niet.")).arg(openedPort);
            QLabel *line = weak->checklistNote;
            line->setText(note);
            line->setMinimumHeight(line->heightForWidth(line->width()));
            line->setVisible(true);
            weak->checklistPanel->adjustSize();
            weak->gatherParticipantFacts();
        });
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
    participantRow = row({participantLine, whyNobody});
    participantRow->setVisible(false);
    showParticipantCount();
    return participantRow;
}

void ParticipantPanel::applyTexts()
{
    if (whyNobody)
        whyNobody->setText(L(QStringLiteral("Waarom komt niemand binnen?")));
    showParticipantCount();
    if (checklistPanel)
        showChecklistItems();
}
