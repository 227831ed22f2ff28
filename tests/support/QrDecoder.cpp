/*
 * Turns the picture into packed 8-bit grey rows, lets a zbar scanner limited to QR codes search
 * them, and copies the bytes of the symbols it finds.
 */
#include "QrDecoder.h"

#include <zbar.h>

#include <memory>

// In C++ the header puts its C interface in a namespace.
using namespace zbar;

namespace testing_support {

QByteArrayList decodeQrCodes(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // zbar wants the rows packed; a QImage pads each row to four bytes.
    QByteArray pixels;
    // For a picture 5 pixels wide, a QImage row takes 8 bytes, of which 5 are appended.
    pixels.reserve(qsizetype(grey.width()) * grey.height());
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());

    const std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), &zbar_image_scanner_destroy);
    // ZBAR_NONE addresses all symbologies at once, so this must come first; after the next line it
    // would switch QR codes off again.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // Binary mode returns the bytes as encoded, without zbar's guess at a character set and
    // conversion to UTF-8.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    const std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> frame(zbar_image_create(),
                                                                             &zbar_image_destroy);
    zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(frame.get(), unsigned(grey.width()), unsigned(grey.height()));
    // zbar reads the buffer in place, and the null handler leaves its ownership here, so pixels
    // must stay unchanged until the scan is over.
    zbar_image_set_data(frame.get(), pixels.constData(), unsigned(pixels.size()), nullptr);

    QByteArrayList found;
    // Zero means that nothing was found and a negative result is an error; both give an empty
    // list.
    if (zbar_scan_image(scanner.get(), frame.get()) <= 0)
        return found;
    for (const zbar_symbol_t *symbol = zbar_image_first_symbol(frame.get()); symbol;
         symbol = zbar_symbol_next(symbol)) {
        if (zbar_symbol_get_type(symbol) == ZBAR_QRCODE)
            found << QByteArray(zbar_symbol_get_data(symbol),
                                qsizetype(zbar_symbol_get_data_length(symbol)));
    }
    return found;
}

} // namespace testing_support
