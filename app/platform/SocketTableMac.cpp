// The stand-in where there are no socket diagnostics: nothing is read, so no question is
// answered.
#include "SocketTable.h"

using namespace velkora;

namespace SocketTable {

std::optional<QList<QByteArray>> establishedPeers(quint16, int)
{
    return std::nullopt;
}

PeerQuestion::PeerQuestion(quint16 localPort, int most) : port(localPort), limit(most) {}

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
