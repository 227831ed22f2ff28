// The own Wi-Fi: the access point NetworkManager makes for Velkora, decided from plain values.
#pragma once

#include "core/localisation/TextLookup.h"
#include "core/network/LocalNetworks.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velkora {

// A random number below `bound` (bound > 0), uniformly; the program gives the system's source.
using RandomBelow = std::function<quint32(quint32 bound)>;

// The name: "Velkora-" and four capital letters. The passphrase: ten characters of an alphabet
// without look-alikes (no 0/O, 1/l/I).
inline constexpr char hotspotNamePrefix[] = "Velkora-";
constexpr int hotspotNameLetters = 4;
constexpr int hotspotPassphraseLength = 10;
QString hotspotPassphraseAlphabet();
QString newHotspotName(const RandomBelow &random);
QString newHotspotPassphrase(const RandomBelow &random);
bool isHotspotName(const QString &name);
bool isHotspotPassphrase(const QString &passphrase);

// NetworkManager's settings (a{sa{sv}}) of the access point: in memory only, for this login, WPA2
// with CCMP, band bg, the address shared from this computer, no IPv6.
using ConnectionSettings = QMap<QString, QVariantMap>;
ConnectionSettings hotspotSettings(const QString &name, const QString &passphrase,
                                   const QString &loginName);
// The options of AddAndActivateConnection2: not saved, and ended with our bus connection.
QVariantMap hotspotActivationOptions();

// The Wi-Fi QR text "WIFI:T:WPA;S:<name>;P:<password>;H:false;;", with \ ; , " : escaped.
QString wifiQrText(const QString &name, const QString &passphrase);

// A network device as NetworkManager describes it.
struct HotspotDevice
{
    QString path;
    QString interfaceName;
    quint32 deviceType = 0;           // 2: Wi-Fi
    quint32 wirelessCapabilities = 0; // 0x80: access point mode
    bool carriesConnection = false;   // an active connection other than ours is on it
    bool operator==(const HotspotDevice &) const = default;
};
constexpr quint32 wifiDeviceType = 2;
constexpr quint32 accessPointCapability = 0x80;

// The device for the access point: a Wi-Fi device that can be one, preferring one that carries
// no connection; or why there is none.
struct HotspotDeviceChoice
{
    enum class Outcome { Chosen, NoWifi, NoAccessPointMode };
    Outcome outcome = Outcome::NoWifi;
    HotspotDevice device;
    // Starting it ends the connection on the device (its only Wi-Fi carries it).
    bool endsConnection = false;
};
HotspotDeviceChoice chooseHotspotDevice(const QList<HotspotDevice> &devices);

// The access point's state as NetworkManager's active connection tells it
// (NM_ACTIVE_CONNECTION_STATE_*).
enum class HotspotState { Off, Activating, Active, Deactivating };
HotspotState hotspotStateFrom(quint32 activeConnectionState);

// Why the access point ended or did not come, as a Dutch source text, from the active
// connection's reason (NM_ACTIVE_CONNECTION_STATE_REASON_*).
QString hotspotEndReason(quint32 reason, const TextLookup &L);

// The first IPv4 address of an IP4Config's "AddressData" entry list, when it is one.
std::optional<QString> firstIpv4Address(const QList<QVariantMap> &addressData);

// The networks for the participant links while the access point is on: its address first (on its
// interface, added when the system does not list it yet), then the others as they were.
QList<LocalNetwork> networksWithHotspotFirst(const QList<LocalNetwork> &networks,
                                             const QString &interfaceName, const QString &address);

} // namespace velkora
