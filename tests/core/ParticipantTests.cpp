// The participant count with its hold and bound, its line in the three languages, and the
// checklist of why nobody gets in, from the facts gathered about this computer.
#include "core/localisation/PlatformWording.h"
#include "core/network/ParticipantChecklist.h"
#include "core/network/ParticipantCount.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <arpa/inet.h>

using namespace velkora;
using namespace std::chrono_literals;

namespace {

QByteArray bytes(const char *text)
{
    unsigned char buffer[16];
    if (inet_pton(AF_INET, text, buffer) == 1)
        return QByteArray(reinterpret_cast<const char *>(buffer), 4);
    if (inet_pton(AF_INET6, text, buffer) == 1)
        return QByteArray(reinterpret_cast<const char *>(buffer), 16);
    // A mistyped address is recorded as a failure but does not end the test; the caller goes on
    // with an empty array.
    ADD_FAILURE() << text;
    return {};
}

// Plays the translation table: a text that comes back without these marks did not pass through the
// lookup. A %1 survives inside the marks, so a number can be filled in afterwards.
QString marked(const QString &text)
{
    return QStringLiteral("‹") + text + QStringLiteral("›");
}

} // namespace

TEST(ParticipantCount, CountsDistinctOutsideAddressesAndHoldsThemAfterTheyGo)
{
    using Clock = ParticipantCount::Clock;
    // The clock's epoch serves as the start. Time is passed in with every call, so the test moves
    // through two seconds without waiting.
    const Clock::time_point t0{};
    // The IPv4 address is listed in its 4-byte form only, while one step also offers
    // ::ffff:192.0.2.1. That step gives 0 only if mapped addresses are folded to IPv4 before they
    // are compared.
    const QSet<QByteArray> own{bytes("192.0.2.1"), bytes("2001:db8::1")};
    struct Step
    {
        const char *name;
        std::chrono::milliseconds at;
        QList<QByteArray> peers;
        qsizetype expected;
    };
    // The steps share one count, so their order and times matter. The IPv6 phone is last seen at 3
    // ms, so its 1000 ms hold still covers 1002 ms and is over at exactly 1003 ms. The IPv4 phone
    // returns at 1002 ms, which renews its hold, and it drops out at 2002 ms. A step that comes
    // earlier or later changes what those after it expect.
    const QList<Step> steps{
        {"nobody yet", 0ms, {}, 0},
        {"loopback and own addresses are not participants",
         1ms,
         {bytes("127.0.0.1"), bytes("127.5.5.5"), bytes("::1"), bytes("::ffff:127.0.0.1"),
          bytes("192.0.2.1"), bytes("::ffff:192.0.2.1"), bytes("2001:db8::1")},
         0},
        {"one phone with three connections",
         2ms,
         {bytes("192.0.2.7"), bytes("192.0.2.7"), bytes("::ffff:192.0.2.7")},
         1},
        {"a second phone, IPv6", 3ms, {bytes("192.0.2.7"), bytes("2001:db8::7")}, 2},
        {"sizes other than 4 and 16 are no address", 4ms, {QByteArray("abc"), QByteArray()}, 2},
        {"both closed: held", 1000ms, {}, 2},
        {"the IPv4 phone back, just before its hold ends", 1002ms, {bytes("192.0.2.7")}, 2},
        {"the IPv6 phone's hold ran out", 1003ms, {}, 1},
        {"the other one's too", 2002ms, {}, 0},
    };
    ParticipantCount count(1000ms);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(count.see(step.peers, own, t0 + step.at), step.expected);
        // Asks again without offering peers. At the same instant both calls must agree, so reading
        // the count has to leave out expired addresses just as see() does.
        EXPECT_EQ(count.count(t0 + step.at), step.expected);
    }
}

// The bound keeps memory limited when far more addresses turn up than a room holds; the count then
// stays at the limit and does not grow with them.
TEST(ParticipantCount, RemembersAtMostItsLimit)
{
    ParticipantCount count(1min, 10000);
    const ParticipantCount::Clock::time_point now{};
    QList<QByteArray> peers;
    peers.reserve(100000);
    for (quint32 i = 0; i < 100000; ++i) {
        // Converted to big-endian so the bytes lie in network order on any machine, the same form
        // that bytes() gives. The QByteArray copies them, so the loop's variable may go.
        const quint32 address = qToBigEndian(0x0a000000u + (i % 30000));
        peers << QByteArray(reinterpret_cast<const char *>(&address), 4);
    }
    EXPECT_EQ(count.see(peers, {}, now), 10000);
    // The same crowd a second later falls well within the one-minute hold. Addresses already held
    // must not be added again, nor push the total past the limit.
    EXPECT_EQ(count.see(peers, {}, now + 1s), 10000);
    // Clearing forgets at once: the addresses were seen moments ago and their hold of a minute has
    // not run out, yet the count is 0.
    count.clear();
    EXPECT_EQ(count.count(now), 0);
}

TEST(ParticipantCount, TheLineHasEachLanguagesPluralForms)
{
    struct Case
    {
        const char *language;
        qsizetype count;
        const char *expected;
    };
    // Zero has a sentence of its own in every language tested, so it does not go by the plural
    // form: French treats 0 as singular, but its line is still the one for nobody. The expected
    // texts stay Dutch because the lookup here only adds marks. 10000 is written without a
    // separator.
    const QList<Case> cases{
        {"nl", 0, "‹Nog niemand verbonden›"},  {"nl", 1, "‹1 deelnemer verbonden›"},
        {"nl", 2, "‹2 deelnemers verbonden›"}, {"nl", 12, "‹12 deelnemers verbonden›"},
        {"en", 1, "‹1 deelnemer verbonden›"},  {"en", 12, "‹12 deelnemers verbonden›"},
        {"fr", 0, "‹Nog niemand verbonden›"},  {"fr", 1, "‹1 deelnemer verbonden›"},
        {"fr", 2, "‹2 deelnemers verbonden›"}, {"fr", 10000, "‹10000 deelnemers verbonden›"},
    };
    // The table's source text keeps "%1" for the number.
    const TextLookup L = [](const QString &text) { return marked(text); };
    for (const Case &c : cases)
        EXPECT_EQ(participantCountText(c.count, c.language, L), QString::fromUtf8(c.expected))
            << c.language << " " << c.count;
    // Tested apart from the line, since zero's own sentence would hide which form a language picks
    // for 0.
    EXPECT_EQ(pluralForm("fr", 0), PluralForm::One);
    EXPECT_EQ(pluralForm("en", 0), PluralForm::Other);
    EXPECT_EQ(pluralForm("nl", 0), PluralForm::Other);
}

TEST(ParticipantChecklist, FirewalldPortsAndRanges)
{
    struct Case
    {
        const char *port;
        const char *protocol;
        bool covers;
    };
    // Both ends of a range count: 3210-3210 covers the port, while 3211-4000 and 1-3209 each miss
    // it by one. A range written backwards covers nothing. Numbers are compared by value, so 03210
    // matches, but a trailing space, a missing end or a number too large for a port makes the
    // entry cover nothing.
    const QList<Case> cases{
        {"3210", "tcp", true},       {"3210", "udp", false},      {"3000-4000", "tcp", true},
        {"3210-3210", "tcp", true},  {"3211-4000", "tcp", false}, {"1-3209", "tcp", false},
        {"4000-3000", "tcp", false}, {"", "tcp", false},          {"3210 ", "tcp", false},
        {"-3210", "tcp", false},     {"03210", "tcp", true},      {"99999999999", "tcp", false},
        {"3210-", "tcp", false},     {"x", "tcp", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(firewalldPortCovers(c.port, c.protocol, 3210), c.covers) << c.port << c.protocol;
}

TEST(ParticipantChecklist, FirewalldZoneRules)
{
    using Ports = QList<QPair<QString, QString>>;
    // The rules hold the zone's own ports first, then one entry for each service. An entry of
    // std::nullopt is a service whose ports could not be read, which differs from a service with
    // no ports.
    struct Case
    {
        const char *name;
        FirewalldZoneRules rules;
        FirewalldFacts::State state;
        bool opens;
    };
    // An unread service matters only when nothing else opens the port. With 22/tcp and 80/tcp
    // beside it the answer stays open-ended, ZoneOnly and not open; with 3210/tcp in the zone
    // itself the answer is certain, Known and open, whatever the service holds.
    const QList<Case> cases{
        {"nothing open", {}, FirewalldFacts::State::Known, false},
        {"the port",
         {Ports{{"22", "tcp"}, {"3210", "tcp"}}, {}},
         FirewalldFacts::State::Known,
         true},
        {"a range", {Ports{{"3000-3999", "tcp"}}, {}}, FirewalldFacts::State::Known, true},
        {"udp only", {Ports{{"3210", "udp"}}, {}}, FirewalldFacts::State::Known, false},
        {"a service with the port",
         {{}, {Ports{{"22", "tcp"}}, Ports{{"3210", "tcp"}}}},
         FirewalldFacts::State::Known,
         true},
        {"a service not read, nothing else opens it",
         {Ports{{"22", "tcp"}}, {Ports{{"80", "tcp"}}, std::nullopt}},
         FirewalldFacts::State::ZoneOnly,
         false},
        {"a service not read, but the port is open",
         {Ports{{"3210", "tcp"}}, {std::nullopt}},
         FirewalldFacts::State::Known,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FirewalldFacts facts = firewalldFacts("home", c.rules, 3210);
        EXPECT_EQ(facts.state, c.state);
        EXPECT_EQ(facts.opensPort, c.opens);
        EXPECT_EQ(facts.zone, "home");
    }
}

TEST(ParticipantChecklist, HostileNamesBecomePlainBoundedText)
{
    EXPECT_EQ(plainName("public"), "public");
    // Each character outside the plain set becomes one question mark, so the length is kept: the
    // semicolon gives one, and the space followed by the dollar sign gives two in a row. The
    // hyphen stays. A zone's name ends up in a command that people are shown to copy, which is why
    // this matters.
    EXPECT_EQ(plainName("a;rm -rf $HOME"), "a?rm?-rf??HOME");
    // U+202E turns the direction of the text after it and would make a name read differently from
    // what it is; the line break is replaced as well. The escape takes exactly four hex digits, so
    // the e of "evil" is not swallowed.
    EXPECT_EQ(plainName(QString::fromUtf8("zone\u202Eevil\n")), "zone?evil?");
    EXPECT_EQ(plainName(QString(1000, 'z')).size(), maximumShownNameLength);
    // The zone's name is cleaned and cut on its way into the facts, so code that reads facts.zone
    // gets the bounded form without calling plainName() itself.
    EXPECT_EQ(firewalldFacts(QString(1000, '\x01'), {}, 3210).zone,
              QString(maximumShownNameLength, '?'));
}

TEST(ParticipantChecklist, UfwConfiguration)
{
    struct Case
    {
        QByteArray text;
        std::optional<bool> enabled;
    };
    // Three answers are kept apart: yes, no, and not said. A commented-out or absent setting gives
    // std::nullopt, while a value other than yes, such as "yess", counts as no. The last
    // assignment wins. The length of 12 is given by hand to keep the zero byte after the 11
    // letters; with that byte in it, the text gives no answer at all.
    const QList<Case> cases{
        {"# /etc/ufw/ufw.conf\nENABLED=yes\nLOGLEVEL=low\n", true},
        {"ENABLED=no\n", false},
        {"ENABLED=\"yes\"\n", true},
        {"  ENABLED=yes  \n", true},
        {"ENABLED=yes\nENABLED=no\n", false},
        {"#ENABLED=yes\n", std::nullopt},
        {"ENABLED=yess\n", false},
        {"LOGLEVEL=low\n", std::nullopt},
        {QByteArray("ENABLED=yes\0", 12), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ufwEnabled(c.text), c.enabled) << c.text.constData();
}

TEST(ParticipantChecklist, TunnelLinks)
{
    struct Case
    {
        const char *name;
        bool pointToPoint;
        std::optional<int> type;
        bool tunnel;
    };
    // Any one sign is enough. "office" is a tunnel for being point to point, although its type is
    // that of eth0; "myvpn" is one by its type, although its name is not telling. Without a type
    // the name decides: tun0 is a tunnel, enp0s3 is not.
    const QList<Case> cases{
        {"eth0", false, 1, false},     {"wlp2s0", false, 1, false},  {"wg0", false, 65534, true},
        {"myvpn", false, 65534, true}, {"tun0", false, {}, true},    {"office", true, 1, true},
        {"gre1", false, 778, true},    {"enp0s3", false, {}, false}, {"ppp0", false, 512, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isTunnelLink(c.name, c.pointToPoint, c.type), c.tunnel) << c.name;
}

TEST(ParticipantChecklist, ItemsFromTheFacts)
{
    const TextLookup L = [](const QString &text) { return marked(text); };
    using Kind = ChecklistItem::Kind;
    // Relies on the firewall's item being first. That holds here because none of these facts keeps
    // the server or link to this computer; otherwise another item would stand before it.
    const auto firewallOf = [](const QList<ChecklistItem> &items) { return items.at(0); };
    const auto found = [](const QList<ChecklistItem> &items) {
        QList<Kind> kinds;
        for (const ChecklistItem &item : items)
            if (item.found)
                kinds << item.kind;
        return kinds;
    };

    // The last three fields are separate on purpose. An item can offer a command without being
    // found, and the button to open the port comes only with a certain block, not with a mere
    // suspicion.
    struct Case
    {
        const char *name;
        ParticipantFacts facts;
        QList<Kind> found;
        QStringList commands;
        bool openButton;
    };
    // Each set of facts changes only what its row is about and leaves the rest at its defaults, so
    // a result can be traced to one cause.
    ParticipantFacts closedZone;
    closedZone.firewalld = {FirewalldFacts::State::Known, "public", false, "public"};
    ParticipantFacts openZone;
    openZone.firewalld = {FirewalldFacts::State::Known, "home", true, "home"};
    ParticipantFacts refused;
    refused.firewalld = {FirewalldFacts::State::ZoneOnly, "work", false, "work"};
    ParticipantFacts slow;
    slow.firewalld = {FirewalldFacts::State::NoAnswer, {}, false, {}};
    ParticipantFacts ufwOn;
    ufwOn.ufw = UfwSwitch::On;
    ParticipantFacts ufwOff;
    ufwOff.ufw = UfwSwitch::Off;
    ParticipantFacts ufwUnreadable;
    ufwUnreadable.ufw = UfwSwitch::Unreadable;
    // Copies the closed zone before changing it, so two firewalls are in play at once. The port
    // and defaultPort are separate fields: setting the one does not change the other, and the
    // advice about the package's service follows the flag.
    ParticipantFacts otherPort = closedZone;
    otherPort.port = 4321;
    otherPort.defaultPort = false;
    otherPort.ufw = UfwSwitch::On;
    ParticipantFacts vpnShared;
    vpnShared.sharedAddressOnTunnel = true;
    ParticipantFacts vpnRoute;
    vpnRoute.defaultRouteThroughTunnel = true;
    // An explicit false is not the same as unset: the row with nothing known finds no problem,
    // while this one finds NoInternet.
    ParticipantFacts noRoute;
    noRoute.defaultRoute = false;
    // The route is present here, so only the portal can be what makes the item found.
    ParticipantFacts portal;
    portal.defaultRoute = true;
    portal.connectivity = Connectivity::Portal;
    ParticipantFacts full;
    full.defaultRoute = true;
    full.connectivity = Connectivity::Full;
    ParticipantFacts unknown;
    unknown.connectivity = Connectivity::Unknown;

    // In the row with both firewalls the one Firewall item carries both commands, firewalld's
    // first, each with port 4321. It is found because of the closed zone; ufw being on would not
    // be enough, as its own row shows.
    const QList<Case> cases{
        {"nothing known", {}, {}, {}, false},
        {"a zone without the port",
         closedZone,
         {Kind::Firewall},
         {"sudo firewall-cmd --zone=public --add-port=3210/tcp"},
         true},
        {"a zone with it", openZone, {}, {}, false},
        {"a refused query: the zone alone, a thing to check",
         refused,
         {},
         {"sudo firewall-cmd --zone=work --add-port=3210/tcp"},
         false},
        {"no answer in time", slow, {}, {}, false},
        {"ufw on: it may block", ufwOn, {}, {"sudo ufw allow 3210/tcp"}, false},
        {"ufw off", ufwOff, {}, {}, false},
        {"ufw's switch unreadable: it may block",
         ufwUnreadable,
         {},
         {"sudo ufw allow 3210/tcp"},
         false},
        {"another port, both firewalls",
         otherPort,
         {Kind::Firewall},
         {"sudo firewall-cmd --zone=public --add-port=4321/tcp", "sudo ufw allow 4321/tcp"},
         true},
        {"the shared address on a tunnel", vpnShared, {Kind::Vpn}, {}, false},
        {"the default route through a tunnel", vpnRoute, {Kind::Vpn}, {}, false},
        {"no default route", noRoute, {Kind::NoInternet}, {}, false},
        {"behind a portal", portal, {Kind::NoInternet}, {}, false},
        {"full connectivity", full, {}, {}, false},
        {"connectivity unknown", unknown, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ChecklistItem> items = participantChecklist(c.facts, L);
        // Has to be an ASSERT: it leaves the test when the size is wrong, so the fixed positions
        // below cannot reach past the end of the list.
        ASSERT_EQ(items.size(), 5);
        EXPECT_EQ(items.at(0).kind, Kind::Firewall);
        EXPECT_EQ(items.at(1).kind, Kind::Vpn);
        EXPECT_EQ(items.at(2).kind, Kind::NoInternet);
        EXPECT_EQ(items.at(3).kind, Kind::SameWifi);
        EXPECT_EQ(items.at(4).kind, Kind::GuestNetwork);
        EXPECT_EQ(found(items), c.found);
        EXPECT_EQ(firewallOf(items).commands, c.commands);
        EXPECT_EQ(!firewallOf(items).openPortButton.isEmpty(), c.openButton);
        if (c.openButton) {
            EXPECT_EQ(firewallOf(items).openPortButton,
                      marked("Open poort %1 tot morgen").arg(c.facts.port));
        }
        // The package's service is named only for the default port.
        EXPECT_EQ(firewallOf(items).advice.contains("velkora"),
                  c.facts.defaultPort && !c.commands.isEmpty());
        // The list has the same items whether or not they are found, so each one needs a title and
        // advice to show in either case.
        for (const ChecklistItem &item : items)
            EXPECT_FALSE(item.title.isEmpty() || item.advice.isEmpty());
    }

    // An unreadable switch is told as such, never as no ufw.
    const QString unreadable = firewallOf(participantChecklist(ufwUnreadable, L)).advice;
    EXPECT_TRUE(unreadable.contains(marked("/etc/ufw/ufw.conf kon niet worden gelezen, dus of ufw "
                                           "poort %1 blokkeert is niet bekend.")
                                        .arg(3210)))
        << qPrintable(unreadable);
    EXPECT_FALSE(unreadable.contains("Geen firewalld")) << qPrintable(unreadable);
    EXPECT_TRUE(firewallOf(participantChecklist({}, L)).advice.contains("Geen firewalld"));

    // The network's name is filled into the sentence when it is known; otherwise a different
    // sentence is used, with no gap left in it. Position 3 is the SameWifi item, as checked above.
    ParticipantFacts named;
    named.wifiName = QStringLiteral("Zaal 3");
    EXPECT_EQ(participantChecklist(named, L).at(3).advice,
              marked("Staan de telefoons op wifi-netwerk %1?").arg("Zaal 3"));
    EXPECT_EQ(participantChecklist({}, L).at(3).advice,
              marked("Staan de telefoons op hetzelfde netwerk als deze computer?"));
    EXPECT_EQ(participantChecklist({}, L).at(4).advice,
              marked("Probeer het met je eigen telefoon; werkt dat niet, gebruik dan een hotspot "
                     "of een ander netwerk."));
}

TEST(ParticipantChecklist, TheLineOfAnOpeningHoldsOnlyWhileLaterLooksAgree)
{
    const TextLookup L = [](const QString &text) { return marked(text); };
    // Wraps the facts in an optional because "not looked at since" is a case of its own, written
    // std::nullopt in the table. The port defaults to the one that was opened, so only the row
    // about another port has to name it.
    const auto looked = [](FirewalldFacts::State state, bool open, quint16 port = 3210) {
        ParticipantFacts facts;
        facts.port = port;
        facts.firewalld = {state, "public", open, "public"};
        return std::optional<ParticipantFacts>(facts);
    };
    const QString opened = marked("Poort %1 is open tot morgen.").arg(3210);
    const QString refused = marked("firewalld staat dit niet toe; gebruik de opdracht hierboven.");
    const QString failed = marked("Poort %1 openen lukte niet.").arg(3210);
    using State = FirewalldFacts::State;
    struct Case
    {
        const char *name;
        PortOpening opening;
        std::optional<ParticipantFacts> later;
        QString line;
    };
    // The two outcomes are kept by opposite rules. "Opened" needs proof: the line stays only if
    // the later look saw the same port open for certain, so no answer or unreadable rules already
    // remove it. "Refused" and "failed" stay until the port is seen open, so no answer leaves them
    // standing.
    const QList<Case> cases{
        {"opened, not looked at since", PortOpening::Opened, std::nullopt, opened},
        {"opened, and open since", PortOpening::Opened, looked(State::Known, true), opened},
        {"opened, then blocked again", PortOpening::Opened, looked(State::Known, false), {}},
        {"opened, then no answer", PortOpening::Opened, looked(State::NoAnswer, false), {}},
        {"opened, then the rules unreadable",
         PortOpening::Opened,
         looked(State::ZoneOnly, false),
         {}},
        {"opened, then firewalld gone", PortOpening::Opened, looked(State::Absent, false), {}},
        {"opened, then another port looked at",
         PortOpening::Opened,
         looked(State::Known, true, 4321),
         {}},
        {"refused, not looked at since", PortOpening::Refused, std::nullopt, refused},
        {"refused, still blocked", PortOpening::Refused, looked(State::Known, false), refused},
        {"refused, then opened by hand", PortOpening::Refused, looked(State::Known, true), {}},
        {"failed, no answer since", PortOpening::Failed, looked(State::NoAnswer, false), failed},
        {"failed, then open after all", PortOpening::Failed, looked(State::Known, true), {}},
    };
    // An empty line means there is nothing left to say about the opening.
    for (const Case &c : cases)
        EXPECT_EQ(portOpeningLine(c.opening, 3210, c.later, L), c.line) << c.name;
}

// A server or link kept to this computer keeps every phone out: named first, found, with the fix
// that the situation allows.
TEST(ParticipantChecklist, ThisComputerOnlyComesFirstFoundWithItsFix)
{
    const TextLookup L = [](const QString &text) { return marked(text); };
    struct Case
    {
        const char *name;
        bool listensHereOnly;
        bool sharesHereOnly;
        bool networkLinkOffered;
        bool named;
        QString fix;
    };
    const QString listen = marked("Luister op alle lokale netwerken");
    const QString share = marked("Deel de link via een netwerk");
    // Listening goes before sharing: with both kept to this computer, the button offers the
    // listening, since a link over the network would lead to a server that does not answer there.
    // When only the link is at fault, the button appears only if a network's link is on offer.
    // Without one the item is still named and found, but its button is empty.
    const Case cases[] = {
        {"on the networks", false, false, true, false, {}},
        {"listening on this computer only", true, false, false, true, listen},
        {"listening here, so sharing here too: the listening is the fix", true, true, false, true,
         listen},
        {"sharing this computer's link, a network's on offer", false, true, true, true, share},
        {"sharing this computer's link, no network", false, true, false, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParticipantFacts facts;
        facts.listensHereOnly = c.listensHereOnly;
        facts.sharesHereOnly = c.sharesHereOnly;
        facts.networkLinkOffered = c.networkLinkOffered;
        const QList<ChecklistItem> items = participantChecklist(facts, L);
        // The extra item is put in front and replaces none, so the list grows from 5 to 6 and the
        // firewall moves from position 0 to 1. Code that takes an item by its position must allow
        // for this.
        ASSERT_EQ(items.size(), c.named ? 6 : 5);
        EXPECT_EQ(items.at(c.named ? 1 : 0).kind, ChecklistItem::Kind::Firewall);
        // With nothing kept to this computer, no item at all may carry a fix button, so the whole
        // list is looked through and not just its first entry.
        if (!c.named) {
            for (const ChecklistItem &item : items)
                EXPECT_TRUE(item.fixButton.isEmpty());
            continue;
        }
        const ChecklistItem &first = items.first();
        EXPECT_EQ(first.kind, ChecklistItem::Kind::ThisComputerOnly);
        EXPECT_TRUE(first.found);
        // Compared through the function that holds the source text, so a change of wording there
        // needs no change here.
        EXPECT_EQ(first.title, marked(thisMachineOnlySource()));
        EXPECT_FALSE(first.advice.isEmpty());
        EXPECT_EQ(first.fixButton, c.fix);
    }
}
