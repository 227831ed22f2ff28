// What the window, the tray item and the status menu show for a state, decided without widgets.
#pragma once

#include "core/localisation/TextLookup.h"
#include "core/supervision/ServerConnection.h"

#include <QString>

#include <optional>

namespace velkora {

// The colours of the dark look, by meaning; the look picks the shades.
enum class Tone { Green, Orange, Secondary };

struct StatusPresentation
{
    // The status line, which status menu item 0 repeats.
    QString status;
    Tone statusTone = Tone::Orange;
    // The tray item: title (never translated; " ●" running, " ○" stopped, " ⊘" not answering),
    // tint and tooltip.
    QString itemTitle;
    Tone itemTint = Tone::Orange;
    QString itemToolTip;

    // Enabled flags; the status menu's items mirror the three buttons. The copy and QR buttons
    // are the share presentation's (SharePresentation.h).
    bool start = false;
    bool stop = false;
    bool open = false;
    bool network = false; // both port fields and the host picker
    bool internetButton = false;

    // The internet line, and the public link with its copy button: both hidden while the link
    // is empty.
    QString internetLine;
    Tone internetTone = Tone::Secondary;
    QString publicUrl;
    bool internetCopy = false;

    // Empty: the line is hidden. Shown whether or not the server runs.
    QString productionName;

    // What the port fields show while the server runs; nothing leaves a field as it is.
    std::optional<QString> livePort;
    std::optional<QString> liveAdminPort;

    bool operator==(const StatusPresentation &) const = default;
};

// Depends on these alone; `L` translates every text but the tray item's title and an internet
// state that has no text of its own. `unresponsive` (only while not running): the health check
// failed but our server's process is still there; it can be stopped, not started.
// `restartPending`: a start again waits `restartSeconds` more seconds (rounded up); the status
// line counts them down, Stop ends the waiting and Start waits for it.
StatusPresentation statusPresentation(bool running, bool busy, const ServerConnection &connection,
                                      const TextLookup &L, bool unresponsive = false,
                                      bool restartPending = false, int restartSeconds = 0);

} // namespace velkora
