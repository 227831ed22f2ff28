// What the system tells about its networks: a route netlink datagram (does it show a change?),
// the text of /proc/net/route (which interface carries the default route?) and a Wi-Fi name from
// NetworkManager (how is it shown?).
// Input: the first byte chooses by its value modulo 3 what the rest is: 0 a datagram, 1 a route
// table, 2 an SSID's bytes.
#include "FuzzInput.h"

#include "core/network/JoinCard.h"
#include "core/network/LocalNetworks.h"
#include "core/network/NetworkChanges.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <vector>

using namespace velkora;

namespace {

bool showsChange(const std::vector<char> &bytes, std::size_t from, std::size_t size)
{
    // A copy of its own, so that AddressSanitizer sees every read past the end.
    std::vector<char> copy(bytes.begin() + std::ptrdiff_t(from),
                           bytes.begin() + std::ptrdiff_t(from + size));
    return netlinkShowsChange(copy.data(), copy.size());
}

void checkDatagram(const std::vector<char> &bytes)
{
    const bool change = showsChange(bytes, 0, bytes.size());
    // The same wherever the datagram lies in memory.
    std::vector<char> shifted(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
    FUZZ_CHECK(netlinkShowsChange(shifted.data() + 1, bytes.size()) == change);

    // Messages are read one after the other: the first, then the rest.
    if (bytes.size() < sizeof(nlmsghdr))
        return;
    nlmsghdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size()) {
        FUZZ_CHECK(!change);
        return;
    }
    const bool first = showsChange(bytes, 0, header.nlmsg_len);
    const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
    const bool rest = step < bytes.size() && showsChange(bytes, step, bytes.size() - step);
    FUZZ_CHECK(change == (first || rest));
    // Only the six watched types can count.
    const bool watched = header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR ||
                         header.nlmsg_type == RTM_NEWLINK || header.nlmsg_type == RTM_DELLINK ||
                         header.nlmsg_type == RTM_NEWROUTE || header.nlmsg_type == RTM_DELROUTE;
    if (!watched)
        FUZZ_CHECK(!first);
    // Bytes after a datagram that shows a change never take it back.
    if (change) {
        std::vector<char> longer = bytes;
        longer.insert(longer.end(), bytes.begin(), bytes.end());
        FUZZ_CHECK(showsChange(longer, 0, longer.size()));
    }
}

void checkRouteTable(const QByteArray &table)
{
    const std::optional<QString> interface = defaultRouteInterface(table);
    if (!interface)
        return;
    // The first field of a line past the titles whose destination and mask are zero.
    FUZZ_CHECK(!interface->isEmpty());
    bool found = false;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size() && !found; ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        found = fields.size() >= 8 && QString::fromUtf8(fields[0]) == *interface &&
                fields[1].toULongLong(nullptr, 16) == 0 && fields[7].toULongLong(nullptr, 16) == 0;
    }
    FUZZ_CHECK(found);
    // A field: no ASCII white space inside (other spaces, such as U+0085, are the name's own).
    for (const QChar c : *interface)
        FUZZ_CHECK(c != u' ' && c != u'\t' && c != u'\n' && c != u'\v' && c != u'\f' && c != u'\r');
}

void checkSsid(const QByteArray &ssid)
{
    const std::optional<QString> shown = ssidText(ssid);
    FUZZ_CHECK(shown.has_value() == (!ssid.isEmpty() && ssid.size() <= maximumSsidSize));
    if (!shown)
        return;
    FUZZ_CHECK(shown->size() <= ssid.size());
    for (const QChar c : *shown) {
        const char16_t u = c.unicode();
        FUZZ_CHECK(u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0));
        FUZZ_CHECK(u != 0x202e && u != 0x202d && u != 0x2066 && u != 0x2067 && u != 0x2068);
        FUZZ_CHECK(u != 0x2028 && u != 0x2029);
    }
    // A plain printable name is shown as it is.
    const QString decoded = QString::fromUtf8(ssid);
    bool plain = decoded.toUtf8() == ssid;
    for (const QChar c : decoded)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (plain)
        FUZZ_CHECK(*shown == decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const std::size_t restSize = size - 1;
    switch (data[0] % 3) {
    case 0:
        checkDatagram(std::vector<char>(rest, rest + restSize));
        break;
    case 1:
        checkRouteTable(QByteArray(rest, qsizetype(restSize)));
        break;
    default:
        checkSsid(QByteArray(rest, qsizetype(restSize)));
        break;
    }
    return 0;
}
