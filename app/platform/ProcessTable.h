// What the system says about processes and TCP sockets: the named server's identity, who holds
// a port, and a signal that reaches only the process it was meant for.
//
// Linux reads /proc, each read bounded, and asks sockets of platform/SocketTable.h. On macOS a
// minimal stand-in trusts what it can: a pid counts as ours when this user may signal it;
// sockets, start times and port holders are not read there (a taken port is then "een ander
// programma").
#pragma once

#include "core/network/PortChoice.h"
#include "core/supervision/SocketDiagnostics.h"

#include <QString>

#include <optional>

namespace ProcessTable {

// The rule for the server that "connection.json" names, asked of a connection that reached it:
// its process lives, belongs to this user and started at `recordedStart` (when the file records
// one), and holds the socket that accepted the connection whose own addresses are `local` and
// `remote` (the socket found by them reversed). Who else listens on the port does not matter.
bool answeredByOurServer(qint64 pid, const std::optional<QString> &recordedStart,
                         const velkora::SocketAddress &local, const velkora::SocketAddress &remote);

// The same rule, asked of a connection before anything was sent on it, when the server may not
// have taken it from its listener yet: NotYetAccepted while the connection waits there, held
// by no process. A server that closes after each answer can only be asked then.
enum class Acceptance { OurServer, Other, NotYetAccepted };
Acceptance acceptedBy(qint64 pid, const std::optional<QString> &recordedStart,
                      const velkora::SocketAddress &local, const velkora::SocketAddress &remote);

// The same rule for a server that does not answer: its process holds a listener that takes
// connections to 127.0.0.1 at `adminPort`.
bool serverIsOurs(qint64 pid, const std::optional<QString> &recordedStart, quint16 adminPort);

// A bind of `host`:`port` with SO_REUSEADDR, released at once, as the server binds it.
// Unknown when the bind fails for another reason than a taken port (an address this computer
// does not have, a port it does not allow): the launcher then says what is wrong.
enum class PortState { Free, Taken, Unknown };
PortState portState(const QString &host, quint16 port);

// The process that holds the listener in the way of a bind of `host`:`port`, found among the
// processes whose descriptors this user may read. `isOurServer` is true when it belongs to this
// user and runs the server script `serverEntry` with VELKORA_DATA_DIR naming `dataDirectory`.
struct Holder
{
    velkora::PortHolder holder;
    quint64 startTime = 0;
    bool isOurServer = false;
};
std::optional<Holder> portHolder(const QString &host, quint16 port, const QString &serverEntry,
                                 const QString &dataDirectory);

// True while `pid` is the process that started at `startTime` and has not ended.
bool isSameProcess(qint64 pid, quint64 startTime);

// Sends `signal` only when `pid` is still the process that started at `startTime` and belongs to
// this user; false when nothing was sent.
bool signalSameProcess(qint64 pid, quint64 startTime, int signal);

} // namespace ProcessTable
