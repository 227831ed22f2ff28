/*
 * Compares a client's bytes with the fixed request: a proper beginning, even an empty one, waits
 * for the rest.
 */
#include "core/ShowRequest.h"

namespace velkora {

namespace ShowRequest {

Decision decide(QByteArrayView received)
{
    if (received.size() > readLimit || !request.startsWith(received))
        return Decision::Ignore;
    return received.size() == request.size() ? Decision::Show : Decision::Wait;
}

qsizetype wanted(QByteArrayView received)
{
    // After "sh" three more bytes are wanted: 5 - 2.
    return decide(received) == Decision::Wait ? readLimit - received.size() : 0;
}

bool isAnswered(QByteArrayView received)
{
    return received.startsWith(answer);
}

} // namespace ShowRequest

} // namespace velkora
