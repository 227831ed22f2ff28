/*
 * Works out the picker's titles and the state of the link line, copy button and QR code from plain
 * values. Both functions take the endpoints in the same order, so a title's position is the index
 * `chosen` stands for. A stopped server or absent template is settled first, then an empty list,
 * and only then is an endpoint picked.
 */
#include "SharePresentation.h"

#include "core/ShownText.h"
#include "core/localisation/PlatformWording.h"

namespace velkora {

namespace {

bool isThisMachine(const ShareEndpoint &endpoint)
{
    return endpoint.address == QLatin1String("localhost");
}

} // namespace

QStringList shareTitles(const QList<ShareEndpoint> &endpoints, const TextLookup &L)
{
    QStringList titles;
    titles.reserve(endpoints.size());
    for (const ShareEndpoint &endpoint : endpoints)
        titles << (isThisMachine(endpoint)
                       ? L(thisMachineOnlySource())
                       : visibleText(endpoint.name) + QStringLiteral(" · ") + endpoint.address);
    return titles;
}

SharePresentation sharePresentation(bool running, bool busy, bool linkTemplate,
                                    const QList<ShareEndpoint> &endpoints, qsizetype chosen,
                                    const TextLookup &L)
{
    SharePresentation shown;
    const bool copyAllowed = running && !busy;
    if (!running || !linkTemplate) {
        shown.link = L(QStringLiteral("Start de server om een deelnemerslink te delen."));
        shown.copy = copyAllowed;
        shown.qrCode = copyAllowed;
        shown.qrNote = shown.link;
        return shown;
    }
    if (endpoints.isEmpty()) {
        shown.link = L(QStringLiteral("Geen lokaal netwerkadres beschikbaar."));
        shown.qrNote = shown.link;
        return shown;
    }
    // The list is not empty here, so index 0 exists: -1, or 3 out of 3 endpoints, falls back to
    // the first.
    shown.chosen = chosen >= 0 && chosen < endpoints.size() ? chosen : 0;
    const ShareEndpoint &endpoint = endpoints[shown.chosen];
    shown.link = endpoint.url;
    shown.picker = true;
    shown.copy = copyAllowed;
    // A phone that scans a link to localhost opens itself.
    if (isThisMachine(endpoint)) {
        // The link can still be copied, but qrCode stays false and qrLink empty.
        shown.qrToolTip = L(phonesCannotOpenSource());
        shown.qrNote = shown.qrToolTip;
    } else {
        shown.qrCode = copyAllowed;
        shown.qrLink = endpoint.url;
    }
    return shown;
}

} // namespace velkora
