// The QR code of a participant link as a square of modules, made by libqrencode.
#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace velkora {

struct QrCode
{
    // Modules per side, without the quiet zone.
    int size = 0;
    // Row by row, size × size entries: true for a dark module.
    std::vector<bool> modules;

    bool isDark(int x, int y) const { return modules[std::size_t(y) * size + x]; }
};

// The light border every reader needs around the code, in modules.
constexpr int qrQuietZone = 4;

// The code of `text` as bytes, at error-correction level M. None when the text is empty or
// longer than the largest code holds.
std::optional<QrCode> qrCode(const QByteArray &text);

} // namespace velkora
