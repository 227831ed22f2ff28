// The stand-in where there are no socket diagnostics: nothing is read, so no question is
// answered.
#include "SocketTable.h"

using namespace velkora;

namespace SocketTable {

std::optional<QList<QByteArray>> establishedPeers(quint16, int)
{
    return std::nullopt;
}

PeerQuestion::PeerQuestion(quint16 port, int most, const QByteArray &address, quint32 user)
    : localPort(port), limit(most), serverAddress(address), owner(user)
{
}

PeerQuestion::~PeerQuestion() = default;

std::optional<QList<QByteArray>> PeerQuestion::read()
{
    return std::nullopt;
}

std::optional<QList<DiagnosedSocket>> listeners(quint16, int)
{
    return std::nullopt;
}

std::optional<DiagnosedSocket> connection(const SocketAddress &, const SocketAddress &)
{
    return std::nullopt;
}

Usage usage()
{
    return {};
}

} // namespace SocketTable
