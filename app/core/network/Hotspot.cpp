/*
 * Holds the decisions behind the own wifi, apart from any call to NetworkManager. Names and
 * passphrases are drawn from fixed alphabets with the caller's random source, and the checks use
 * the same alphabets and lengths, so a change to either changes both sides. The rest builds the
 * connection settings and QR text, picks a device, translates NetworkManager's state and reason
 * numbers, and puts the hotspot's address first among the networks.
 */
#include "core/network/Hotspot.h"

#include <QStringList>

namespace velkora {

namespace {

// Capitals without I and O, which a phone's keyboard makes easy to mistake for 1 and 0.
const QString nameLetters = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ");

QString randomText(const QString &alphabet, int length, const RandomBelow &random)
{
    QString text;
    text.reserve(length);
    // The remainder keeps the index inside the alphabet even if `random` returns a number at or
    // above its bound.
    for (int i = 0; i < length; ++i)
        text += alphabet.at(int(random(quint32(alphabet.size())) % quint32(alphabet.size())));
    return text;
}

// True for an empty text, so the callers check the length as well.
bool allOf(const QString &text, const QString &alphabet)
{
    return std::all_of(text.cbegin(), text.cend(), [&](QChar c) { return alphabet.contains(c); });
}

} // namespace

QString hotspotPassphraseAlphabet()
{
    // Lower case and digits, without 0, o, 1 and l.
    return QStringLiteral("abcdefghijkmnpqrstuvwxyz23456789");
}

QString newHotspotName(const RandomBelow &random)
{
    return QLatin1String(hotspotNamePrefix) + randomText(nameLetters, hotspotNameLetters, random);
}

QString newHotspotPassphrase(const RandomBelow &random)
{
    return randomText(hotspotPassphraseAlphabet(), hotspotPassphraseLength, random);
}

bool isHotspotName(const QString &name)
{
    const QLatin1String prefix(hotspotNamePrefix);
    // The length is compared first, so what follows the prefix is exactly the letters to check.
    return name.size() == prefix.size() + hotspotNameLetters && name.startsWith(prefix) &&
           allOf(name.mid(prefix.size()), nameLetters);
}

bool isHotspotPassphrase(const QString &passphrase)
{
    return passphrase.size() == hotspotPassphraseLength &&
           allOf(passphrase, hotspotPassphraseAlphabet());
}

ConnectionSettings hotspotSettings(const QString &name, const QString &passphrase,
                                   const QString &loginName)
{
    ConnectionSettings settings;
    // With autoconnect off NetworkManager does not start the hotspot by itself, and the permission
    // entry limits the profile to this login name.
    settings[QStringLiteral("connection")] = {
        {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
        {QStringLiteral("id"), QStringLiteral("Velkora eigen wifi")},
        {QStringLiteral("autoconnect"), false},
        {QStringLiteral("permissions"), QStringList{QStringLiteral("user:") + loginName}},
    };
    // The network name is handed over as bytes, not text, hence the UTF-8 conversion; "bg" is the
    // 2.4 GHz band.
    settings[QStringLiteral("802-11-wireless")] = {
        {QStringLiteral("mode"), QStringLiteral("ap")},
        {QStringLiteral("ssid"), name.toUtf8()},
        {QStringLiteral("band"), QStringLiteral("bg")},
    };
    // RSN with CCMP alone means WPA2 with AES; the older WPA and TKIP are not offered.
    settings[QStringLiteral("802-11-wireless-security")] = {
        {QStringLiteral("key-mgmt"), QStringLiteral("wpa-psk")},
        {QStringLiteral("proto"), QStringList{QStringLiteral("rsn")}},
        {QStringLiteral("pairwise"), QStringList{QStringLiteral("ccmp")}},
        {QStringLiteral("group"), QStringList{QStringLiteral("ccmp")}},
        {QStringLiteral("psk"), passphrase},
    };
    // "shared" makes NetworkManager give the device an address, hand out addresses to the phones
    // and forward their traffic.
    settings[QStringLiteral("ipv4")] = {{QStringLiteral("method"), QStringLiteral("shared")}};
    settings[QStringLiteral("ipv6")] = {{QStringLiteral("method"), QStringLiteral("ignore")}};
    return settings;
}

QVariantMap hotspotActivationOptions()
{
    // A volatile profile is not written to disk and goes away once it is no longer active. Bound
    // to the D-Bus client, the hotspot ends when the program that started it leaves the bus, even
    // after a crash.
    return {{QStringLiteral("persist"), QStringLiteral("volatile")},
            {QStringLiteral("bind-activation"), QStringLiteral("dbus-client")}};
}

QString wifiQrText(const QString &name, const QString &passphrase)
{
    // These characters have a meaning in the QR text: without the backslash, a name such as "a;b"
    // would end at the semicolon. It is written as "a\;b".
    const auto escaped = [](const QString &text) {
        QString out;
        out.reserve(text.size() * 2);
        for (const QChar c : text) {
            if (c == u'\\' || c == u';' || c == u',' || c == u'"' || c == u':')
                out += u'\\';
            out += c;
        }
        return out;
    };
    return QStringLiteral("WIFI:T:WPA;S:") + escaped(name) + QStringLiteral(";P:") +
           escaped(passphrase) + QStringLiteral(";H:false;;");
}

// The first device that can be an access point and carries no connection wins at once, even when a
// busy one comes earlier in the list. Only without a free one is the first busy device taken, with
// `endsConnection` set so that the caller knows a connection will be lost.
HotspotDeviceChoice chooseHotspotDevice(const QList<HotspotDevice> &devices)
{
    HotspotDeviceChoice choice;
    bool anyWifi = false;
    // Points into `devices`, which outlives the loop.
    const HotspotDevice *busy = nullptr;
    for (const HotspotDevice &device : devices) {
        if (device.deviceType != wifiDeviceType)
            continue;
        anyWifi = true;
        if (!(device.wirelessCapabilities & accessPointCapability))
            continue;
        if (!device.carriesConnection) {
            choice.outcome = HotspotDeviceChoice::Outcome::Chosen;
            choice.device = device;
            return choice;
        }
        if (!busy)
            busy = &device;
    }
    if (busy) {
        choice.outcome = HotspotDeviceChoice::Outcome::Chosen;
        choice.device = *busy;
        choice.endsConnection = true;
        return choice;
    }
    // Reached only when no device has access point mode, so this tells missing wifi from wifi that
    // cannot do it.
    choice.outcome = anyWifi ? HotspotDeviceChoice::Outcome::NoAccessPointMode
                             : HotspotDeviceChoice::Outcome::NoWifi;
    return choice;
}

HotspotState hotspotStateFrom(quint32 activeConnectionState)
{
    switch (activeConnectionState) {
    case 1:
        return HotspotState::Activating;
    case 2:
        return HotspotState::Active;
    case 3:
        return HotspotState::Deactivating;
    // Any other number, 0 included, counts as off.
    default:
        return HotspotState::Off;
    }
}

QString hotspotEndReason(quint32 reason, const TextLookup &L)
{
    // The texts are Dutch sources for the lookup; a number not listed gives the general text at
    // the end.
    switch (reason) {
    case 2:
        return L(QStringLiteral("iemand zette hem uit"));
    case 3:
    case 14:
        return L(QStringLiteral("het wifi-apparaat is weg"));
    case 4:
        return L(QStringLiteral("NetworkManager stopte"));
    case 5:
        return L(QStringLiteral("het adres van de eigen wifi lukte niet"));
    case 6:
    case 7:
        return L(QStringLiteral("het wifi-apparaat reageerde niet op tijd"));
    case 9:
        return L(QStringLiteral("het wachtwoord werd niet aanvaard"));
    case 11:
        return L(QStringLiteral("de verbinding werd verwijderd"));
    default:
        return L(QStringLiteral("NetworkManager gaf geen reden"));
    }
}

std::optional<QString> firstIpv4Address(const QList<QVariantMap> &addressData)
{
    for (const QVariantMap &entry : addressData) {
        const QVariant value = entry.value(QStringLiteral("address"));
        // Checked by type because toString() would also turn a number into text.
        if (value.typeId() != QMetaType::QString)
            continue;
        const QString text = value.toString();
        if (text.size() > 15)
            continue;
        const QStringList parts = text.split(u'.');
        bool valid = parts.size() == 4;
        for (const QString &part : parts) {
            bool number = false;
            const int octet = part.toInt(&number);
            valid = valid && number && part.size() >= 1 && part.size() <= 3 &&
                    std::all_of(part.cbegin(), part.cend(),
                                [](QChar c) { return c >= u'0' && c <= u'9'; }) &&
                    octet <= 255 && (part.size() == 1 || part.at(0) != u'0');
        }
        if (valid)
            return text;
    }
    return std::nullopt;
}

QList<LocalNetwork> networksWithHotspotFirst(const QList<LocalNetwork> &networks,
                                             const QString &interfaceName, const QString &address)
{
    // Without an address there is nothing to put first, and the list keeps its order.
    if (address.isEmpty())
        return networks;
    QList<LocalNetwork> ordered;
    ordered.reserve(networks.size() + 1);
    const auto listed = std::find_if(networks.cbegin(), networks.cend(),
                                     [&](const LocalNetwork &n) { return n.address == address; });
    // A listed entry is reused with its own interface name; otherwise one is made from the
    // arguments. The loop then skips that address, so it appears once: A, H, B with H as the
    // hotspot becomes H, A, B.
    ordered << (listed != networks.cend() ? *listed : LocalNetwork{interfaceName, address});
    for (const LocalNetwork &network : networks)
        if (network.address != address)
            ordered << network;
    return ordered;
}

} // namespace velkora
