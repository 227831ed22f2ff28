// One local IPv4 network, and which interfaces we offer, decided from plain values.
#pragma once

#include <QList>
#include <QString>

// One IPv4 address of one local interface.
struct LocalNetwork
{
    QString name;
    QString address;

    bool operator==(const LocalNetwork &) const = default;
};

// Up, running, not loopback, and not a tunnel or peer-to-peer interface (outside macOS also
// nothing point-to-point and no wg, ppp or zt link).
bool isOfferedInterface(const QString &name, unsigned int flags);
