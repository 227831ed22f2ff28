// The server configuration file's rules, decided from plain values.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velkora {

// The ports the server gets when nothing else is chosen, as the port fields show them.
inline const QString defaultPortText = QStringLiteral("3210");
inline const QString defaultAdminPortText = QStringLiteral("3211");
// The two listening addresses that are always offered: every network, and this machine only.
inline const QString everyNetworkHost = QStringLiteral("0.0.0.0");
inline const QString thisMachineHost = QStringLiteral("127.0.0.1");

// Whether a listening address or a link's host reaches this computer alone (a loopback address
// or "localhost"): no phone gets there.
bool reachesThisComputerOnly(const QString &host);

// An optional single "+" or "-", then ASCII digits only, fitting a signed 64-bit integer.
std::optional<qint64> parsePort(const QString &text);

// Both ports parse, lie in 1024…65535 and differ.
bool validPortPair(const QString &portText, const QString &adminPortText);

// What a saved "server-config.json" says. Members that are missing or of another type are
// nothing: ports must be whole numbers, the host a text.
struct SavedConfiguration
{
    std::optional<qint64> port;
    std::optional<qint64> adminPort;
    std::optional<QString> host;

    bool operator==(const SavedConfiguration &) const = default;
};

SavedConfiguration readServerConfiguration(const QJsonObject &file);

// The file's contents as the application writes them: exactly port, adminPort and host.
QByteArray serverConfigurationBytes(qint64 port, qint64 adminPort, const QString &host);

} // namespace velkora
