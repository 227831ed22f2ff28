// VelkoraController: participant links built on the local networks.
#include "JsonValues.h"
#include "VelkoraController.h"
#include "localisation/PlatformWording.h"
#include "network/LocalNetworks.h"
#include "network/ShareLinks.h"
#include "ui/LinkLabel.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

namespace {

std::optional<QString> rememberedText(const QString &key)
{
    const QVariant value = QSettings().value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

// Brings the picker, the link and the copy and QR controls in line with the server and the
// networks. On every path `shareEndpoints` ends up parallel to the picker's items, which lets
// changeShareInterface() use the row as an index.
void VelkoraController::updateShareLink()
{
    // A running server whose connection yields no template is shown in the same way as a stopped
    // one.
    const std::optional<QUrl> linkTemplateUrl =
        running ? linkTemplate(connection) : std::optional<QUrl>();
    if (!linkTemplateUrl) {
        shareInterface->setEnabled(false);
        shareInterface->clear();
        shareEndpoints.clear();
        link->setText(L(QStringLiteral("Start de server om een deelnemerslink te delen.")));
        qrButton->setEnabled(copy->isEnabled());
        updateQrCode();
        return;
    }

    const QString host =
        textMember(connection, QStringLiteral("host")).value_or(QStringLiteral("0.0.0.0"));
    const QList<ShareEndpoint> endpoints =
        shareEndpointsFor(*linkTemplateUrl, host, ipv4Networks());
    const qsizetype chosen =
        chosenEndpoint(endpoints, rememberedText(QStringLiteral("VelkoraShareAddress")),
                       rememberedText(QStringLiteral("VelkoraShareInterface")));

    QStringList titles;
    for (const ShareEndpoint &endpoint : endpoints) {
        // The platform's wording is picked inside L(), so that the chosen source text is the one
        // translated.
        titles << (endpoint.address == QLatin1String("localhost")
                       ? L(platformSource(QStringLiteral("Alleen deze Mac"),
                                          QStringLiteral("Alleen deze computer")))
                       : endpoint.name + QStringLiteral(" · ") + endpoint.address);
    }
    QStringList shown;
    for (int i = 0; i < shareInterface->count(); ++i)
        shown << shareInterface->itemText(i);
    // Replacing the items only when they changed keeps an open picker usable across polls.
    if (shown != titles) {
        shareInterface->clear();
        shareInterface->addItems(titles);
    }
    // Stored even when the titles are unchanged, because an endpoint's url is not part of its
    // title and may differ.
    shareEndpoints = endpoints;
    shareInterface->setEnabled(!endpoints.isEmpty());

    // `chosen` is used as an index only in this branch, where there is at least one endpoint.
    if (!endpoints.isEmpty()) {
        shareInterface->setCurrentIndex(int(chosen));
        link->setText(endpoints[chosen].url);
        copy->setEnabled(!busy);
    } else {
        link->setText(L(QStringLiteral("Geen lokaal netwerkadres beschikbaar.")));
        copy->setEnabled(false);
    }
    // The menu item may not exist. It and the QR button take their state from `copy`, so this has
    // to follow both branches above.
    if (QAction *copyItem = statusMenuItem(StatusMenuItem::CopyLink))
        copyItem->setEnabled(copy->isEnabled());
    qrButton->setEnabled(copy->isEnabled());
    updateQrCode();
}

void VelkoraController::changeShareInterface()
{
    const int index = shareInterface->currentIndex();
    // An empty picker reports -1, and while its items are being replaced its length can differ
    // from that of `shareEndpoints`.
    if (index < 0 || index >= shareEndpoints.size())
        return;
    const ShareEndpoint &endpoint = shareEndpoints[index];
    QSettings settings;
    // Both values are kept because updateShareLink() passes the address and the interface name to
    // chosenEndpoint().
    settings.setValue(QStringLiteral("VelkoraShareAddress"), endpoint.address);
    settings.setValue(QStringLiteral("VelkoraShareInterface"), endpoint.name);
    link->setText(endpoint.url);
    updateQrCode();
}

void VelkoraController::copyLink()
{
    // While the server is stopped the label holds an instruction instead of a link, so there is
    // nothing to copy.
    if (!running)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(link->text());
}
