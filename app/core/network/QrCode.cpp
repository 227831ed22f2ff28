#include "QrCode.h"

#include <qrencode.h>

#include <memory>

namespace velkora {

std::optional<QrCode> qrCode(const QByteArray &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Version 0 lets the encoder take the smallest version that holds the text.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char *>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!encoded || encoded->width <= 0)
        return std::nullopt;
    QrCode code;
    code.size = encoded->width;
    code.modules.resize(std::size_t(code.size) * code.size);
    // Bit 0 of each byte is the module's colour; the other bits describe its role.
    for (std::size_t i = 0; i < code.modules.size(); ++i)
        code.modules[i] = (encoded->data[i] & 1) != 0;
    return code;
}

} // namespace velkora
