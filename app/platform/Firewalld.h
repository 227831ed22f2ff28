// firewalld over D-Bus on the system bus: the zone of an interface and whether it opens a port,
// and opening a port for a while in the runtime configuration.
#pragma once

#include "core/network/ParticipantChecklist.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace Firewalld {

// How long firewalld has to answer, all questions together.
constexpr std::chrono::milliseconds answerLimit{1500};
// At most this many of a zone's services are looked into.
constexpr int maximumServices = 64;
// An opened port closes itself after this long.
constexpr std::chrono::seconds openPortTime{12 * 60 * 60};

// Asks, without waiting, which zone `interfaceName` is in (the default zone when none) and whether
// it opens `port` over TCP. `answer` is called once, later, on this thread, while `context` lives.
// `busAddress` names the bus; empty: the system bus.
void ask(QObject *context, const QString &busAddress, const QString &interfaceName, quint16 port,
         std::function<void(velkora::FirewalldFacts)> answer,
         std::chrono::milliseconds limit = answerLimit);

// How an opening ended.
enum class Opened { Yes, Refused, Failed };

// Opens `port`/tcp in `zone` of the runtime configuration for `openPortTime` (firewalld closes
// it again by itself); never a permanent change. `done` as for ask().
void openPort(QObject *context, const QString &busAddress, const QString &zone, quint16 port,
              std::function<void(Opened)> done, std::chrono::milliseconds limit = answerLimit);

} // namespace Firewalld
