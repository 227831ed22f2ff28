// Why no participant gets in: the facts gathered about this computer's network, and the checklist
// made from them, decided from plain values.
#pragma once

#include "core/localisation/TextLookup.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace velkora {

// The longest zone or interface name shown; anything longer is cut.
constexpr int maximumShownNameLength = 64;

// A name from outside (a firewalld zone, an interface, a Wi-Fi name) as plain text that can be
// shown and put in a command: control, direction-changing and quoting characters replaced by
// "?", cut to `maximumShownNameLength` characters. Empty stays empty.
QString plainName(const QString &name);

// Whether firewalld's port text ("3210", "3000-4000") with `protocol` covers `port` over TCP.
bool firewalldPortCovers(const QString &portText, const QString &protocol, quint16 port);

// What firewalld says about the zone of the shared interface.
struct FirewalldFacts
{
    enum class State {
        Absent,   // no firewalld on the system bus
        NoAnswer, // it did not answer within the time limit, or answered nonsense
        ZoneOnly, // the zone is known; its rules could not be read (refused)
        Known,    // the zone and whether it opens the port
    };
    State state = State::Absent;
    // The zone as shown (plainName()); what firewalld is asked about is `zoneName`.
    QString zone;
    bool opensPort = false;
    // The zone's name as firewalld gave it.
    QString zoneName;
};

// A zone's ports and the ports of each of its services, as firewalld lists them: each pair is
// (port text, protocol). `servicePorts` holds nothing for a service whose settings were not read.
struct FirewalldZoneRules
{
    QList<QPair<QString, QString>> ports;
    QList<std::optional<QList<QPair<QString, QString>>>> servicePorts;
};

// Known with the answer when the rules say for certain; ZoneOnly when the port is not opened by
// what was read but a service's settings were not read.
FirewalldFacts firewalldFacts(const QString &zone, const FirewalldZoneRules &rules, quint16 port);

// Whether ufw is on, from the text of /etc/ufw/ufw.conf: the last ENABLED= line says "yes"
// (quotes allowed). Nothing when the text has no such line or is not text.
std::optional<bool> ufwEnabled(const QByteArray &configuration);

// What ufw's switch file (/etc/ufw/ufw.conf) gave: not there (no ufw), off or on, or there but not
// readable as a regular file within the time limit (a link, a FIFO, a device, too large, no
// permission, a read that did not return).
enum class UfwSwitch { Absent, Off, On, Unreadable };

// NetworkManager's connectivity, with its numbers (NM_CONNECTIVITY_*).
enum class Connectivity { Unknown = 0, None = 1, Portal = 2, Limited = 3, Full = 4 };

// A link that carries its traffic through a tunnel: point-to-point, a link type of tunnels (none,
// as tun and WireGuard have; IP-in-IP, SIT, GRE, PPP), or a name of one (wg…, tun…, ppp…, …).
bool isTunnelLink(const QString &name, bool pointToPoint, std::optional<int> linkType);

// Everything the checklist is made of; what was not learnt is nothing.
struct ParticipantFacts
{
    quint16 port = 3210;
    bool defaultPort = true;
    FirewalldFacts firewalld;
    UfwSwitch ufw = UfwSwitch::Absent;
    bool sharedAddressOnTunnel = false;
    bool defaultRouteThroughTunnel = false;
    std::optional<bool> defaultRoute;
    std::optional<Connectivity> connectivity;
    std::optional<QString> wifiName;
    // No phone can reach the server: it listens on this computer only, or the shared link leads
    // to this computer; and whether the share picker offers a link on a network instead.
    bool listensHereOnly = false;
    bool sharesHereOnly = false;
    bool networkLinkOffered = false;
};

struct ChecklistItem
{
    enum class Kind { ThisComputerOnly, Firewall, Vpn, NoInternet, SameWifi, GuestNetwork };
    Kind kind = Kind::Firewall;
    // Seen on this computer; otherwise a thing for the user to check.
    bool found = false;
    QString title;
    QString advice;
    // Commands that fix it, each with a copy button.
    QStringList commands;
    // firewalld may open the port for twelve hours from here: the button's text.
    QString openPortButton;
    // The one-click fix of ThisComputerOnly: listen on all networks (stop, save, start), or
    // share the link on a network. The button's text; empty: no button.
    QString fixButton;

    bool operator==(const ChecklistItem &) const = default;
};

// The checklist in its order: the firewall, a VPN, no internet, the same Wi-Fi, a guest network;
// before them, found, the server or its link kept to this computer when it is.
QList<ChecklistItem> participantChecklist(const ParticipantFacts &facts, const TextLookup &L);

// How an opening of the participant port in firewalld ended.
enum class PortOpening { Opened, Refused, Failed };

// The line under the checklist after an opening of `port` ended, while what a later look found
// (`later`; nothing: no look since) does not say otherwise: that the port is open only while
// firewalld lets it through, that the opening failed only while it does not. Empty once the line
// no longer holds, or when the later look is of another port.
QString portOpeningLine(PortOpening opening, quint16 port,
                        const std::optional<ParticipantFacts> &later, const TextLookup &L);

} // namespace velkora
