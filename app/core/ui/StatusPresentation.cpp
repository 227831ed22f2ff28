/*
 * Maps the server's state to the texts, tones and enabled flags of the window, tray item and
 * status menu, keeping nothing between calls. The flags are first reduced to combinations that
 * make sense together, and every later choice relies on that. The internet line is worked out
 * apart by internetState and joined to its label.
 */
#include "StatusPresentation.h"

#include <algorithm>
#include <utility>

namespace velkora {

namespace {

std::pair<QString, Tone> internetState(bool running, bool unresponsive,
                                       const ServerInternet &internet, const TextLookup &L)
{
    // Tested before `running`: an unresponsive server is also not running, so the other order
    // would report it as stopped.
    if (unresponsive)
        return {L(QStringLiteral("geen antwoord")), Tone::Secondary};
    if (!running)
        return {L(QStringLiteral("server gestopt")), Tone::Secondary};
    // A server that reports no state counts as local only.
    const QString state = internet.state.value_or(QStringLiteral("local"));
    if (state == QLatin1String("local"))
        return {L(QStringLiteral("alleen lokaal")), Tone::Secondary};
    if (state == QLatin1String("connecting"))
        return {L(QStringLiteral("verbinden…")), Tone::Secondary};
    if (state == QLatin1String("online"))
        return {L(QStringLiteral("online")), Tone::Green};
    if (state == QLatin1String("error"))
        return {L(QStringLiteral("niet verbonden")), Tone::Secondary};
    return {state, Tone::Secondary};
}

std::optional<QString> decimal(const std::optional<qint64> &number)
{
    if (!number)
        return std::nullopt;
    return QString::number(*number);
}

} // namespace

StatusPresentation statusPresentation(bool running, bool busy, const ServerConnection &connection,
                                      const TextLookup &L, bool unresponsive, bool restartPending,
                                      int restartSeconds)
{
    unresponsive = unresponsive && !running;
    // A waiting restart gives way to a running server and to work in progress, so the tests below
    // need not rule those out again.
    restartPending = restartPending && !running && !busy;
    StatusPresentation shown;
    const Tone stateTone = running ? Tone::Green : Tone::Orange;
    // The first match wins: busy hides every other state, and an unresponsive server hides a
    // waiting restart. The countdown does not go below 1, so 0 seconds left still reads as 1.
    shown.status =
        busy           ? L(QStringLiteral("Even wachten…"))
        : running      ? L(QStringLiteral("● Server actief"))
        : unresponsive ? L(QStringLiteral("De server reageert niet."))
        : restartPending
            ? L(QStringLiteral("Opnieuw starten over %1 s…")).arg(std::max(1, restartSeconds))
            : L(QStringLiteral("● Server gestopt"));
    shown.statusTone = stateTone;
    // Unlike the status line, the tray item ignores `busy` and keeps showing the last known state.
    shown.itemTitle = running        ? QStringLiteral(" ●")
                      : unresponsive ? QStringLiteral(" ⊘")
                                     : QStringLiteral(" ○");
    shown.itemTint = stateTone;
    shown.itemToolTip = running        ? L(QStringLiteral("Velkora · Server actief"))
                        : unresponsive ? L(QStringLiteral("Velkora · De server reageert niet."))
                                       : L(QStringLiteral("Velkora · Server gestopt"));

    // A server that does not answer still holds its ports: it can be stopped, not started, and
    // its settings wait until it is gone.
    const bool idle = !busy;
    shown.start = !running && !unresponsive && idle && !restartPending;
    // The waiting restart needs no idle test, since it was dropped above when busy.
    shown.stop = ((running || unresponsive) && idle) || restartPending;
    shown.open = running && idle;
    // Unlike Start, the port fields and host picker stay enabled while a restart waits.
    shown.network = !running && !unresponsive && idle;
    shown.internetButton = running && idle;

    // The two halves are translated apart and then joined.
    const auto [internetText, internetTone] =
        internetState(running, unresponsive, connection.internet, L);
    shown.internetLine = L(QStringLiteral("Internet: ")) + internetText;
    shown.internetTone = internetTone;
    shown.publicUrl = running ? connection.internet.publicUrl.value_or(QString()) : QString();
    shown.internetCopy = running && !shown.publicUrl.isEmpty();

    shown.productionName = connection.productionName.value_or(QString());

    if (running) {
        shown.livePort = decimal(connection.port);
        shown.liveAdminPort = decimal(connection.adminPort);
    }
    return shown;
}

} // namespace velkora
