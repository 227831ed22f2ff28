// The Wi-Fi network an interface is connected to, as NetworkManager tells it over D-Bus.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace WifiNetworkName {

// How long NetworkManager has to answer, all questions together.
constexpr std::chrono::milliseconds answerLimit{500};

// Asks, without waiting, for the SSID of the Wi-Fi network `interfaceName` is connected to.
// `answer` is called once, later, on this thread, while `context` lives: with the SSID's bytes,
// or with nothing for a wired interface, no NetworkManager, or no answer within `limit`.
// `busAddress` names the bus; empty: the system bus.
void ask(QObject *context, const QString &interfaceName, const QString &busAddress,
         std::function<void(std::optional<QByteArray>)> answer,
         std::chrono::milliseconds limit = answerLimit);

} // namespace WifiNetworkName
