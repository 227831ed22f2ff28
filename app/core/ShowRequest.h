// What a later start sends through the instance socket to bring the running Velkora's window
// forward, and how the running one judges the bytes a client sent. Decided from bytes alone.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace velkora {

namespace ShowRequest {

// The request, the only bytes a client sends, and the answer once the window was shown.
inline constexpr QByteArrayView request{"show\n"};
inline constexpr QByteArrayView answer{"shown\n"};
// No client is read past this many bytes.
inline constexpr qsizetype readLimit = request.size();

enum class Decision {
    Wait,  // a beginning of the request: more may come
    Show,  // the request, whole
    Ignore // anything else: the client is dropped
};

// What the bytes received so far from one client decide.
Decision decide(QByteArrayView received);

// How many more bytes may be read from a client that sent `received`: none once it is decided.
qsizetype wanted(QByteArrayView received);

// Whether the bytes read back from the running instance so far hold its answer.
bool isAnswered(QByteArrayView received);

} // namespace ShowRequest

} // namespace velkora
