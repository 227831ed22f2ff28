/*
 * Turns facts about this computer's network into an ordered list of checks with advice, commands
 * and button texts. The first functions interpret raw input, such as firewalld port texts, ufw's
 * configuration and interface names, and give results of the kind the facts hold. The checklist is
 * then built from those facts alone, with the firewall item made by its own helper, and a last
 * function words the result of opening a port. Results depend only on the arguments: nothing is
 * queried or executed here, and commands are returned as text. Sentences for the user pass through
 * the lookup before their placeholders are filled, while commands are not translated.
 */
#include "core/network/ParticipantChecklist.h"
#include "core/localisation/PlatformWording.h"

#include <QRegularExpression>

#include <algorithm>

namespace velkora {

QString plainName(const QString &name)
{
    QString shown;
    for (const QChar c : name) {
        if (shown.size() >= maximumShownNameLength)
            break;
        const QChar::Category category = c.category();
        const bool unsafe =
            category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
            QStringLiteral("'\"`$\\;&|<>(){}*?!~#").contains(c) || c.isSpace();
        shown += unsafe ? QLatin1Char('?') : c;
    }
    return shown;
}

bool firewalldPortCovers(const QString &portText, const QString &protocol, quint16 port)
{
    // Eleven characters is the longest valid text, "65535-65535"; anything longer is turned away
    // before the pattern runs.
    if (protocol != QLatin1String("tcp") || portText.size() > 11)
        return false;
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})(?:-(\\d{1,5}))?$"));
    const QRegularExpressionMatch match = pattern.match(portText);
    if (!match.hasMatch())
        return false;
    // Kept as uint because five digits can exceed a 16-bit port: "70000" stays 70000 and matches
    // nothing instead of wrapping round to a real port. A reversed range such as "4000-3000" also
    // covers nothing.
    const uint first = match.captured(1).toUInt();
    const uint last = match.hasCaptured(2) ? match.captured(2).toUInt() : first;
    return first <= port && port <= last;
}

FirewalldFacts firewalldFacts(const QString &zone, const FirewalldZoneRules &rules, quint16 port)
{
    const auto covers = [port](const QList<QPair<QString, QString>> &ports) {
        return std::any_of(ports.cbegin(), ports.cend(), [port](const auto &entry) {
            return firewalldPortCovers(entry.first, entry.second, port);
        });
    };
    // The values follow the order of the struct's fields. `zone` and `zoneName` are both strings,
    // so swapping those two fields would still compile and mix up the shown name and the raw one.
    FirewalldFacts facts{FirewalldFacts::State::Known, plainName(zone), covers(rules.ports), zone};
    bool unread = false;
    for (const auto &service : rules.servicePorts) {
        if (!service)
            unread = true;
        else if (covers(*service))
            facts.opensPort = true;
    }
    // An unread service matters only while nothing else opens the port, since it might be the one
    // that does. Once a port list or a service that was read covers the port, the answer stays
    // Known.
    if (!facts.opensPort && unread)
        facts.state = FirewalldFacts::State::ZoneOnly;
    return facts;
}

std::optional<bool> ufwEnabled(const QByteArray &configuration)
{
    // A NUL byte marks the content as something other than text, so no answer is given, even if an
    // ENABLED= line is present.
    if (configuration.contains('\0'))
        return std::nullopt;
    std::optional<bool> enabled;
    for (QByteArray line : configuration.split('\n')) {
        line = line.trimmed();
        // Matching at the start of the trimmed line leaves out comments such as "#ENABLED=yes". A
        // later match overwrites an earlier one.
        if (!line.startsWith("ENABLED="))
            continue;
        QByteArray value = line.mid(8).trimmed();
        // The size test must come first: front() and back() may not be called on an empty value.
        // Only a matching pair of quotes is removed.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // Exact and case-sensitive: "yes" in quotes gives true, while "YES" or an empty value
        // gives false, which differs from the empty result when no line was found.
        enabled = value == "yes";
    }
    return enabled;
}

bool isTunnelLink(const QString &name, bool pointToPoint, std::optional<int> linkType)
{
    // ARPHRD_PPP, _TUNNEL, _TUNNEL6, _SIT, _IPGRE, _IP6GRE, _NONE (tun, WireGuard).
    static const QList<int> tunnelTypes{512, 768, 769, 776, 778, 823, 65534};
    // Any one sign is enough. When the link type is not known, the point-to-point flag and the
    // name still decide.
    if (pointToPoint || (linkType && tunnelTypes.contains(*linkType)))
        return true;
    static const QStringList tunnelNames{QStringLiteral("wg"),        QStringLiteral("tun"),
                                         QStringLiteral("ppp"),       QStringLiteral("zt"),
                                         QStringLiteral("utun"),      QStringLiteral("ipsec"),
                                         QStringLiteral("tap"),       QStringLiteral("nordlynx"),
                                         QStringLiteral("tailscale"), QStringLiteral("proton")};
    // Names are compared as case-sensitive prefixes, so "wg0" and "tailscale0" both match.
    return std::any_of(tunnelNames.cbegin(), tunnelNames.cend(),
                       [&name](const QString &prefix) { return name.startsWith(prefix); });
}

namespace {

// Collects sentences in a fixed order, firewalld before ufw, and joins them into one advice text.
// `found` and the button are set only when firewalld is known not to open the port; an active ufw
// adds advice and a command but leaves `found` alone, as its rules cannot be read.
ChecklistItem firewallItem(const ParticipantFacts &facts, const TextLookup &L)
{
    const QString port = QString::number(facts.port);
    ChecklistItem item;
    item.kind = ChecklistItem::Kind::Firewall;
    item.title = L(QStringLiteral("De firewall van deze computer"));
    QStringList advice;
    const FirewalldFacts &firewalld = facts.firewalld;
    const QString zone = firewalld.zone.isEmpty() ? QStringLiteral("public") : firewalld.zone;
    // Both values go into one arg() call, which fills them in a single pass. With chained calls, a
    // zone name containing "%2" would have the port put inside it. The rule has no --permanent, so
    // it is lost when firewalld reloads.
    const QString firewallCommand =
        QStringLiteral("sudo firewall-cmd --zone=%1 --add-port=%2/tcp").arg(zone, port);
    // There is no default case, so a compiler can warn when a new state is added without its own
    // advice.
    switch (firewalld.state) {
    case FirewalldFacts::State::Known:
        if (firewalld.opensPort) {
            advice << L(QStringLiteral("firewalld laat poort %1 door in zone %2."))
                          .arg(port, firewalld.zone);
        } else {
            item.found = true;
            advice << L(QStringLiteral("firewalld blokkeert poort %1: zone %2 laat hem niet door."))
                          .arg(port, firewalld.zone);
            item.commands << firewallCommand;
            item.openPortButton = L(QStringLiteral("Open poort %1 tot morgen")).arg(port);
        }
        break;
    case FirewalldFacts::State::ZoneOnly:
        advice << L(QStringLiteral("firewalld is actief (zone %1); zijn regels zijn niet te lezen, "
                                   "dus hij kan poort %2 blokkeren."))
                      .arg(firewalld.zone, port);
        item.commands << firewallCommand;
        break;
    // No command here, because without an answer neither the zone nor its rules are known.
    case FirewalldFacts::State::NoAnswer:
        advice << L(QStringLiteral("firewalld gaf geen bruikbaar antwoord."));
        break;
    case FirewalldFacts::State::Absent:
        break;
    }
    if (facts.ufw == UfwSwitch::On) {
        advice << L(QStringLiteral("ufw is actief; zijn regels zijn alleen voor root te lezen, "
                                   "dus hij kan poort %1 blokkeren."))
                      .arg(port);
        item.commands << QStringLiteral("sudo ufw allow %1/tcp").arg(port);
    } else if (facts.ufw == UfwSwitch::Unreadable) {
        // Its file is there, so ufw may well be: nothing says it is not.
        advice << L(QStringLiteral("/etc/ufw/ufw.conf kon niet worden gelezen, dus of ufw poort %1 "
                                   "blokkeert is niet bekend."))
                      .arg(port);
        item.commands << QStringLiteral("sudo ufw allow %1/tcp").arg(port);
    }
    // Said only when firewalld is absent and ufw is absent or off. NoAnswer also leaves the
    // commands empty, but then firewalld was found and this sentence would be untrue.
    if (item.commands.isEmpty() && firewalld.state == FirewalldFacts::State::Absent &&
        facts.ufw != UfwSwitch::Unreadable)
        advice << L(QStringLiteral("Geen firewalld of actieve ufw gevonden. Blokkeert een andere "
                                   "firewall poort %1?"))
                      .arg(port);
    // Tied to the presence of a command, so a firewall that already lets the port through does not
    // get this hint.
    if (facts.defaultPort && !item.commands.isEmpty())
        advice << L(QStringLiteral("Het Velkora-pakket levert ook de dienst velkora: sudo ufw "
                                   "allow velkora, of sudo firewall-cmd --add-service=velkora."));
    item.advice = advice.join(QLatin1Char(' '));
    return item;
}

} // namespace

// The append order is the order shown. There are five items, or six when the server or its link is
// kept to this computer.
QList<ChecklistItem> participantChecklist(const ParticipantFacts &facts, const TextLookup &L)
{
    QList<ChecklistItem> items;
    // What keeps every phone out comes first: nothing else matters until it is fixed.
    if (facts.listensHereOnly || facts.sharesHereOnly) {
        ChecklistItem here;
        here.kind = ChecklistItem::Kind::ThisComputerOnly;
        here.found = true;
        here.title = L(thisMachineOnlySource());
        // When both facts hold, listening comes first: sharing another link does not help while
        // the server accepts connections from this computer only.
        if (facts.listensHereOnly) {
            here.advice = L(QStringLiteral("De server luistert alleen op deze computer: geen "
                                           "telefoon kan hem bereiken. Laat hem luisteren op alle "
                                           "lokale netwerken; de server start daarvoor opnieuw."));
            here.fixButton = L(QStringLiteral("Luister op alle lokale netwerken"));
        } else {
            here.advice = L(QStringLiteral("De gedeelde link leidt naar deze computer: geen "
                                           "telefoon kan hem openen. Kies een netwerk bij "
                                           "‘Lokale link delen via’."));
            // Without a network link to switch to, the advice stands alone and the button text
            // stays empty.
            if (facts.networkLinkOffered)
                here.fixButton = L(QStringLiteral("Deel de link via een netwerk"));
        }
        items << here;
    }
    items << firewallItem(facts, L);

    ChecklistItem vpn;
    vpn.kind = ChecklistItem::Kind::Vpn;
    vpn.title = L(QStringLiteral("Een VPN"));
    vpn.found = facts.sharedAddressOnTunnel || facts.defaultRouteThroughTunnel;
    vpn.advice = vpn.found ? L(QStringLiteral("Het verkeer van deze computer loopt door een VPN of "
                                              "tunnel. Zet de VPN uit zolang deelnemers "
                                              "binnenkomen."))
                           : L(QStringLiteral("Een VPN op een telefoon kan de link onbereikbaar "
                                              "maken: vraag deelnemers hem uit te zetten."));
    items << vpn;

    ChecklistItem internet;
    internet.kind = ChecklistItem::Kind::NoInternet;
    internet.title = L(QStringLiteral("Geen internet op dit netwerk"));
    // A missing or Unknown connectivity is not taken as a problem; None, Portal and Limited are.
    const bool limited = facts.connectivity && *facts.connectivity != Connectivity::Full &&
                         *facts.connectivity != Connectivity::Unknown;
    // Comparing the optional with false is true only when it holds false. Writing
    // !facts.defaultRoute would instead report a missing route whenever it was not learnt.
    internet.found = facts.defaultRoute == false || limited;
    QStringList internetAdvice;
    if (internet.found)
        internetAdvice << L(QStringLiteral("Dit netwerk heeft geen volledige internetverbinding."));
    // Added whether or not a problem was found, because the phones make this choice themselves.
    internetAdvice << L(QStringLiteral("Telefoons verlaten een wifi-netwerk zonder internet soms "
                                       "voor mobiele data: vraag deelnemers mobiele data uit te "
                                       "zetten."));
    internet.advice = internetAdvice.join(QLatin1Char(' '));
    items << internet;

    ChecklistItem wifi;
    wifi.kind = ChecklistItem::Kind::SameWifi;
    wifi.title = L(QStringLiteral("Hetzelfde wifi-netwerk"));
    wifi.advice =
        facts.wifiName && !facts.wifiName->isEmpty()
            ? L(QStringLiteral("Staan de telefoons op wifi-netwerk %1?")).arg(*facts.wifiName)
            : L(QStringLiteral("Staan de telefoons op hetzelfde netwerk als deze computer?"));
    items << wifi;

    ChecklistItem guest;
    guest.kind = ChecklistItem::Kind::GuestNetwork;
    guest.title = L(QStringLiteral("Een gastnetwerk dat telefoons afschermt"));
    // `found` keeps its default of false: nothing in the facts tells whether the network separates
    // its clients, so the user has to try it.
    guest.advice = L(QStringLiteral("Probeer het met je eigen telefoon; werkt dat niet, gebruik "
                                    "dan een hotspot of een ander netwerk."));
    items << guest;
    return items;
}

QString portOpeningLine(PortOpening opening, quint16 port,
                        const std::optional<ParticipantFacts> &later, const TextLookup &L)
{
    if (later) {
        if (later->port != port)
            return {};
        // Only a Known state counts as open. After ZoneOnly or NoAnswer the port is treated as not
        // open, and an "open until tomorrow" line disappears.
        const bool open =
            later->firewalld.state == FirewalldFacts::State::Known && later->firewalld.opensPort;
        // Opened needs an open port, and Refused and Failed need one that is not open. For
        // example, Failed followed by a look that finds the port open gives an empty line, as the
        // failure no longer matters.
        if (open != (opening == PortOpening::Opened))
            return {};
    }
    switch (opening) {
    case PortOpening::Opened:
        return L(QStringLiteral("Poort %1 is open tot morgen.")).arg(port);
    case PortOpening::Refused:
        return L(QStringLiteral("firewalld staat dit niet toe; gebruik de opdracht hierboven."));
    case PortOpening::Failed:
        // Leaves the switch for the general failure text below, which is also the return for a
        // value outside the enumerators.
        break;
    }
    return L(QStringLiteral("Poort %1 openen lukte niet.")).arg(port);
}

} // namespace velkora
