// Participant links built on the local networks, decided from plain values.
#pragma once

#include "network/LocalNetworks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One participant link: an interface name, its address and the link built on it.
struct ShareEndpoint
{
    QString name;
    QString address;
    QString url;

    bool operator==(const ShareEndpoint &) const = default;
};

// One link per network the server listens on, then this machine's own when the server listens
// on all networks or on loopback. Only the template's host changes.
QList<ShareEndpoint> shareEndpointsFor(const QUrl &linkTemplate, const QString &host,
                                       const QList<LocalNetwork> &networks);

// The remembered address wins, then the remembered interface name, then the first endpoint.
qsizetype chosenEndpoint(const QList<ShareEndpoint> &endpoints,
                         const std::optional<QString> &address, const std::optional<QString> &name);
