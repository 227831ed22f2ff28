// Reads QR codes back out of a picture with zbar, as a phone's camera would.
#pragma once

#include <QByteArrayList>
#include <QImage>

namespace testing_support {

// The contents of every QR code found in `image`, as raw bytes.
QByteArrayList decodeQrCodes(const QImage &image);

} // namespace testing_support
