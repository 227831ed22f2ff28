// The join card (the QR window in full screen), decided from plain values.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velkora {

// The longest SSID, in bytes.
constexpr int maximumSsidSize = 32;

// A Wi-Fi network's name as shown: the bytes as UTF-8 with invalid sequences replaced, control
// and direction-changing characters replaced by visible marks. Nothing for an empty name or
// one longer than an SSID can be.
std::optional<QString> ssidText(const QByteArray &ssid);

// Pixels per module of a code `modules` wide (quiet zone included) in a square of `side`
// pixels: the largest whole number that fits, at least 1.
int codeScale(int modules, int side);

} // namespace velkora
