// VelkoraController: participant links built on the local networks.
#include "VelkoraController.h"
#include "localisation/PlatformWording.h"
#include "network/ServerConfiguration.h"
#include "network/ShareLinks.h"
#include "platform/NetworkInterfaces.h"
#include "platform/NetworkWatch.h"
#include "supervision/PollMemory.h"
#include "ui/LinkLabel.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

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
    if (now || memory->networksStale || (!watched && memory->networksFresh.hasExpired())) {
        QList<LocalNetwork> current = ipv4Networks();
        std::optional<QString> defaultRoute = ipv4DefaultRouteInterface();
        if (current != memory->networks || defaultRoute != memory->defaultRoute) {
            memory->networks = std::move(current);
            memory->defaultRoute = std::move(defaultRoute);
            ++memory->networksGeneration;
        }
        memory->networksStale = false;
        if (!watched)
            memory->networksFresh.setRemainingTime(networksLifetimeMs);
    }
    return memory->networks;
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

bool VelkoraController::thisMachineChosen() const
{
    const int index = shareInterface->currentIndex();
    return index >= 0 && index < shareEndpoints.size() &&
           shareEndpoints[index].address == QLatin1String("localhost");
}

void VelkoraController::placeQrButton()
{
    // A phone that scans a link to localhost opens itself.
    const bool thisMachine = !shareEndpoints.isEmpty() && thisMachineChosen();
    qrButton->setEnabled(copy->isEnabled() && !thisMachine);
    qrButton->setToolTip(thisMachine ? L(phonesCannotOpenSource()) : QString());
}

void VelkoraController::readRememberedShare()
{
    if (memory->rememberedRead)
        return;
    const QSettings settings;
    memory->rememberedAddress = rememberedText(settings, QStringLiteral("VelkoraShareAddress"));
    memory->rememberedInterface = rememberedText(settings, QStringLiteral("VelkoraShareInterface"));
    memory->rememberedRead = true;
}

void VelkoraController::updateShareLink()
{
    PollMemory::Share &share = memory->share;
    const auto showNoLink = [this] {
        shareInterface->setEnabled(false);
        shareInterface->clear();
        shareEndpoints.clear();
        link->setText(L(QStringLiteral("Start de server om een deelnemerslink te delen.")));
        placeQrButton();
        updateQrCode();
    };
    if (!running) {
        share.known = false;
        showNoLink();
        return;
    }

    // The endpoints and titles follow from `connection` and the networks alone; the same
    // inputs give the same list.
    const ServerConnection &read = serverConnection();
    const QList<LocalNetwork> &networks = localNetworks();
    if (!share.known || share.connectionGeneration != memory->connection.generation ||
        share.networksGeneration != memory->networksGeneration) {
        share.linkTemplate = read.linkTemplate;
        share.endpoints.clear();
        share.titles.clear();
        if (share.linkTemplate) {
            const QString host = read.host.value_or(everyNetworkHost);
            share.endpoints = shareEndpointsFor(*share.linkTemplate, host, networks);
            for (const ShareEndpoint &endpoint : share.endpoints) {
                share.titles << (endpoint.address == QLatin1String("localhost")
                                     ? L(thisMachineOnlySource())
                                     : endpoint.name + QStringLiteral(" · ") + endpoint.address);
            }
        }
        share.connectionGeneration = memory->connection.generation;
        share.networksGeneration = memory->networksGeneration;
        share.known = true;
    }

    if (!share.linkTemplate) {
        showNoLink();
        return;
    }

    const QList<ShareEndpoint> &endpoints = share.endpoints;
    readRememberedShare();
    const qsizetype chosen = chosenEndpoint(endpoints, memory->rememberedAddress,
                                            memory->rememberedInterface, memory->defaultRoute);

    // Replacing the items only when they changed keeps an open picker usable across polls.
    bool sameTitles = shareInterface->count() == share.titles.size();
    for (int i = 0; sameTitles && i < shareInterface->count(); ++i)
        sameTitles = shareInterface->itemText(i) == share.titles.at(i);
    if (!sameTitles) {
        shareInterface->clear();
        shareInterface->addItems(share.titles);
    }
    shareEndpoints = endpoints;
    shareInterface->setEnabled(!endpoints.isEmpty());

    if (!endpoints.isEmpty()) {
        shareInterface->setCurrentIndex(int(chosen));
        link->setText(endpoints[chosen].url);
        copy->setEnabled(!busy);
    } else {
        link->setText(L(QStringLiteral("Geen lokaal netwerkadres beschikbaar.")));
        copy->setEnabled(false);
    }
    if (QAction *copyItem = statusMenuItem(StatusMenuItem::CopyLink))
        copyItem->setEnabled(copy->isEnabled());
    placeQrButton();
    updateQrCode();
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
    memory->rememberedAddress = endpoint.address;
    memory->rememberedInterface = endpoint.name;
    memory->rememberedRead = true;
    link->setText(endpoint.url);
    placeQrButton();
    updateQrCode();
}

void VelkoraController::copyLink()
{
    if (!running)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(link->text());
}
