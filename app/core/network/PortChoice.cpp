/*
 * Searches upwards for a port to offer in place of a taken one, and words the message about who
 * holds the taken one. The search filters candidates against the other port and the blocked list
 * before it spends a call on isFree, which the caller supplies. The message functions work
 * separately from the search, and the text form is the message put through the lookup.
 */
#include "PortChoice.h"

#include <algorithm>
#include <iterator>

namespace velkora {

namespace {

// Sorted. The fetch standard's bad ports, which Chromium and Firefox both block.
constexpr int blockedPorts[] = {
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
    42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
    111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
    465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
    587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190,
    5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

} // namespace

bool isBrowserBlockedPort(int port)
{
    // Binary search needs the table in ascending order; a port added out of place could be missed.
    return std::binary_search(std::begin(blockedPorts), std::end(blockedPorts), port);
}

std::optional<quint16> nextFreePort(int taken, int other,
                                    const std::function<bool(quint16)> &isFree, int attempts)
{
    // A taken port of 80 starts the search at 1024, and 65535 ends it before the first step. The
    // counter is an int so that it can pass 65535 and stop the loop.
    for (int port = std::max(taken + 1, 1024); port <= 65535 && attempts > 0; ++port) {
        if (port == other || isBrowserBlockedPort(port))
            continue;
        // Skipped ports cost no attempt: with 3658 taken and 3660 as the other port, 3659 is
        // blocked, 3660 is passed over and 3661 is the first one tried.
        --attempts;
        if (isFree(quint16(port)))
            return quint16(port);
    }
    return std::nullopt;
}

Message portTakenMessage(quint16 port, const std::optional<PortHolder> &holder)
{
    // A pid of 0 or less counts as an unknown holder, even when a name is present.
    if (holder && holder->pid > 0 && holder->velkoraServer)
        return Message(QStringLiteral("Poort %1 is in gebruik door een andere Velkora-server "
                                      "(pid %2)."),
                       {QString::number(port), QString::number(holder->pid)});
    if (holder && holder->pid > 0 && !holder->name.isEmpty())
        return Message(QStringLiteral("Poort %1 is in gebruik door %2 (pid %3)."),
                       {QString::number(port), holder->name, QString::number(holder->pid)});
    return Message(QStringLiteral("Poort %1 is in gebruik door een ander programma."),
                   {QString::number(port)});
}

QString portTakenText(quint16 port, const std::optional<PortHolder> &holder, const TextLookup &L)
{
    return portTakenMessage(port, holder).text(L);
}

} // namespace velkora
