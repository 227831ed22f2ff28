// VelkoraController: participant links built on the local networks.
#include "VelkoraController.h"
#include "core/network/Hotspot.h"
#include "core/network/ServerConfiguration.h"
#include "core/network/ShareLinks.h"
#include "platform/NetworkInterfaces.h"
#include "platform/NetworkWatch.h"
#include "ui/LinkLabel.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>

using namespace velkora;

namespace {

std::optional<QString> rememberedText(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Without a network watch: interfaces come and go rarely, and asking the system (a netlink socket
// and two dumps) at every poll would cost more than the rest of the poll. A new network shows
// within this time.
constexpr int networksLifetimeMs = 30 * 1000;

} // namespace

const QList<LocalNetwork> &VelkoraController::localNetworks(bool now)
{
    // While the watch works, a quiet network costs a poll nothing: not even a look at the clock.
    const bool watched = networkWatch && networkWatch->isWatching();
    if (now || networksStale || (!watched && networksFresh.hasExpired())) {
        QList<LocalNetwork> current = ipv4Networks();
        std::optional<QString> route = ipv4DefaultRouteInterface();
        // Kept as they were when they are the same, so that what was made from them stays.
        if (current != networks)
            networks = std::move(current);
        if (route != defaultRoute)
            defaultRoute = std::move(route);
        networksStale = false;
        if (!watched)
            networksFresh.setRemainingTime(networksLifetimeMs);
    }
    return networks;
}

void VelkoraController::networksChanged()
{
    localNetworks(true);
    if (!statusMenu)
        return;
    // The same interface may now be on another Wi-Fi network.
    qrWifiFor.clear();
    if (running)
        updateShareLink();
    else
        updateHostPicker();
}

void VelkoraController::readRememberedShare()
{
    if (shareChoice)
        return;
    const QSettings settings;
    shareChoice = ShareChoice{rememberedText(settings, QStringLiteral("VelkoraShareAddress")),
                              rememberedText(settings, QStringLiteral("VelkoraShareInterface"))};
}

void VelkoraController::refreshShareOffer()
{
    if (!running) {
        shareOffer.reset();
        shareEndpoints.clear();
        return;
    }
    // The endpoints and titles follow from `connection` and the networks alone; the same inputs
    // give the same list.
    // While the own Wi-Fi is on, its address comes first, as NetworkManager reports it.
    const QList<LocalNetwork> current = networksWithHotspotFirst(
        localNetworks(), participantPanel->hotspotInterface(), participantPanel->hotspotAddress());
    if (!shareOffer || shareOffer->connection != connection || shareOffer->networks != current) {
        const ServerConnection &read = serverConnection();
        ShareOffer offer{connection, current, bool(read.linkTemplate), {}, {}};
        if (read.linkTemplate) {
            offer.endpoints = shareEndpointsFor(*read.linkTemplate,
                                                read.host.value_or(everyNetworkHost), current);
            offer.titles = shareTitles(offer.endpoints, &VelkoraController::L);
        }
        shareOffer = std::move(offer);
    }
    shareEndpoints = shareOffer->endpoints;
}

SharePresentation VelkoraController::sharePresentationNow()
{
    const bool linkTemplate = running && shareOffer && shareOffer->linkTemplate;
    qsizetype chosen = -1;
    if (linkTemplate && !shareEndpoints.isEmpty()) {
        readRememberedShare();
        chosen = chosenEndpoint(shareEndpoints, shareChoice->address, shareChoice->interfaceName,
                                defaultRoute);
        const QString hotspot = participantPanel->hotspotAddress();
        if (!hotspot.isEmpty() && shareEndpoints.constFirst().address == hotspot)
            chosen = 0;
    }
    SharePresentation shown = sharePresentation(running, busy, linkTemplate, shareEndpoints, chosen,
                                                &VelkoraController::L);
    // A server that does not answer cannot be started, only stopped.
    if (shownUnresponsive && !running) {
        shown.link = L(QStringLiteral("Stop de server om hem opnieuw te starten."));
        shown.qrNote = shown.link;
    }
    return shown;
}

void VelkoraController::placeShareItems()
{
    static const QStringList none;
    const QStringList &titles = shareOffer && shareOffer->linkTemplate ? shareOffer->titles : none;
    bool same = shareInterface->count() == titles.size();
    for (int i = 0; same && i < shareInterface->count(); ++i)
        same = shareInterface->itemText(i) == titles.at(i);
    if (!same) {
        shareInterface->clear();
        shareInterface->addItems(titles);
    }
}

void VelkoraController::showShare()
{
    const SharePresentation shown = sharePresentationNow();
    shareInterface->setEnabled(shown.picker);
    if (shown.chosen >= 0)
        shareInterface->setCurrentIndex(int(shown.chosen));
    link->setText(shown.link);
    copy->setEnabled(shown.copy);
    if (QAction *copyItem = statusMenuItem(StatusMenuItem::CopyLink))
        copyItem->setEnabled(shown.copy);
    qrButton->setEnabled(shown.qrCode);
    if (qrButton->toolTip() != shown.qrToolTip) // setToolTip() does not compare
        qrButton->setToolTip(shown.qrToolTip);
    updateQrCode();

    // The participant panel looks at the shared link's interface; for a link to this computer, or
    // one whose interface is gone, the default route's.
    ParticipantPanel::Situation situation;
    situation.running = running;
    const std::optional<qint64> serverPort = serverConnection().port;
    if (serverPort && *serverPort > 0 && *serverPort <= 65535)
        situation.port = quint16(*serverPort);
    situation.defaultPort = quint16(defaultPortText.toUInt());
    // The address the server listens on; one that is not IPv4 (or none) counts as every address.
    // Parsed again only when it changed: most polls bring the same.
    const std::optional<QString> serverHost = serverConnection().host;
    const QString host = serverHost.value_or(QString());
    if (!listeningAddress || listeningAddress->first != host) {
        bool isIpv4 = false;
        const quint32 listening = QHostAddress(host).toIPv4Address(&isIpv4);
        const char bytes[4] = {char(listening >> 24), char(listening >> 16), char(listening >> 8),
                               char(listening)};
        listeningAddress = std::pair{host, isIpv4 ? QByteArray(bytes, 4) : QByteArray(4, '\0')};
    }
    situation.serverAddress = listeningAddress->second;
    const qsizetype chosen = shareInterface->currentIndex();
    const ShareEndpoint *endpoint =
        chosen >= 0 && chosen < shareEndpoints.size() ? &shareEndpoints.at(chosen) : nullptr;
    const QList<LocalNetwork> &current = localNetworks();
    const bool onNetwork =
        endpoint && std::any_of(current.cbegin(), current.cend(),
                                [&](const LocalNetwork &n) { return n.name == endpoint->name; });
    situation.interfaceName = onNetwork ? endpoint->name : defaultRoute.value_or(QString());
    situation.sharedAddress = onNetwork ? endpoint->address : QString();
    situation.host = serverHost.value_or(everyNetworkHost);
    situation.listensHereOnly = running && serverHost && reachesThisComputerOnly(*serverHost);
    situation.sharesHereOnly = running && endpoint && reachesThisComputerOnly(endpoint->address);
    situation.networkLinkOffered =
        std::any_of(shareEndpoints.cbegin(), shareEndpoints.cend(),
                    [](const ShareEndpoint &e) { return !reachesThisComputerOnly(e.address); });
    participantPanel->setSituation(situation);
}

void VelkoraController::shareOnANetwork()
{
    for (qsizetype i = 0; i < shareEndpoints.size(); ++i) {
        if (!reachesThisComputerOnly(shareEndpoints.at(i).address) && i < shareInterface->count()) {
            shareInterface->setCurrentIndex(int(i));
            changeShareInterface();
            return;
        }
    }
}

void VelkoraController::updateShareLink()
{
    refreshShareOffer();
    placeShareItems();
    showShare();
}

void VelkoraController::changeShareInterface()
{
    const int index = shareInterface->currentIndex();
    if (index < 0 || index >= shareEndpoints.size())
        return;
    const ShareEndpoint &endpoint = shareEndpoints[index];
    QSettings settings;
    settings.setValue(QStringLiteral("VelkoraShareAddress"), endpoint.address);
    settings.setValue(QStringLiteral("VelkoraShareInterface"), endpoint.name);
    shareChoice = ShareChoice{endpoint.address, endpoint.name};
    showShare();
}

void VelkoraController::copyLink()
{
    if (!running)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(sharePresentationNow().link);
    tellCopied(copy, QStringLiteral("Kopieer lokale link"));
}

void VelkoraController::tellCopied(QPushButton *button, const QString &source)
{
    if (!button)
        return;
    static const QString name = QStringLiteral("copiedFeedback");
    auto *back = button->findChild<QTimer *>(name, Qt::FindDirectChildrenOnly);
    if (!back) {
        back = new QTimer(button);
        back->setObjectName(name);
        back->setSingleShot(true);
        connect(back, &QTimer::timeout, button, [button, source] { button->setText(L(source)); });
    }
    // The shorter text must not move the buttons beside it.
    button->setMinimumWidth(button->sizeHint().width());
    button->setText(L(QStringLiteral("Gekopieerd")));
    back->start(copiedFeedbackTime);
}
