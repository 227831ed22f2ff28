// What the participant link's line, its network picker, the copy button and the QR button show
// for a state, decided without widgets.
#pragma once

#include "core/localisation/TextLookup.h"
#include "core/network/ShareLinks.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velkora {

struct SharePresentation
{
    // The link line: the chosen participant link, or why there is none.
    QString link;
    // The picker: enabled while it offers a link; `chosen` is its current item (-1: none).
    bool picker = false;
    qsizetype chosen = -1;
    // The copy button with its status menu item, and the QR button with its tooltip.
    bool copy = false;
    bool qrCode = false;
    QString qrToolTip;
    // What the QR window draws: the chosen link when a phone can open it. Empty: the window shows
    // `qrNote`, which says why there is no code.
    QString qrLink;
    QString qrNote;

    bool operator==(const SharePresentation &) const = default;
};

// Each endpoint's item in the picker: "Alleen deze computer" (through `L`) for this machine, else
// the interface (made visible: visibleText()) and its address.
QStringList shareTitles(const QList<ShareEndpoint> &endpoints, const TextLookup &L);

// `linkTemplate`: the server runs and its connection has a link template, so `endpoints` are the
// links on offer; without one the line asks for a start, and a running server still leaves copy
// and the QR code to the state. `chosen` indexes `endpoints` (chosenEndpoint()). `L` translates
// every line that says why there is no link.
SharePresentation sharePresentation(bool running, bool busy, bool linkTemplate,
                                    const QList<ShareEndpoint> &endpoints, qsizetype chosen,
                                    const TextLookup &L);

} // namespace velkora
