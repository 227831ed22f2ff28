// Before a start: which port is taken, by whom, what to offer instead. Decided from plain values.
#pragma once

#include "core/localisation/Message.h"
#include "core/localisation/TextLookup.h"

#include <QString>

#include <functional>
#include <optional>

namespace velkora {

// Ports that browsers refuse to open (the list Chromium and Firefox share): a server there
// could never be reached from a browser.
bool isBrowserBlockedPort(int port);

// The first port above `taken` that lies in 1024…65535, differs from `other`, is not blocked by
// browsers and is free by `isFree`; nothing when none is found within `attempts` free-checks.
std::optional<quint16>
nextFreePort(int taken, int other, const std::function<bool(quint16)> &isFree, int attempts = 2000);

// Who holds a port, where that could be read.
struct PortHolder
{
    qint64 pid = 0;
    QString name; // the program name; may be empty
    // The development server of another Velkora (another data folder): named as such.
    bool velkoraServer = false;
};

// "Poort 3210 is in gebruik door python3 (pid 4242).", "… door een andere Velkora-server (pid
// 4242)." or, when the holder is not known (or has no readable name), "… door een ander
// programma.".
Message portTakenMessage(quint16 port, const std::optional<PortHolder> &holder);
QString portTakenText(quint16 port, const std::optional<PortHolder> &holder, const TextLookup &L);

} // namespace velkora
