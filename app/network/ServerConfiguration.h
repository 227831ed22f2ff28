// The server configuration file's rules, decided from plain values.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// An optional single "+" or "-", then ASCII digits only, fitting a signed 64-bit integer.
std::optional<qint64> parsePort(const QString &text);

// Both ports parse, lie in 1024…65535 and differ.
bool validPortPair(const QString &portText, const QString &adminPortText);

// The file's contents as the application writes them: exactly port, adminPort and host.
QByteArray serverConfigurationBytes(qint64 port, qint64 adminPort, const QString &host);
