#pragma once

#include <QByteArray>
#include <QString>

namespace velkora {

// A launcher's combined output as text: UTF-8 with its combining marks bounded, or the empty
// text when it is not valid UTF-8.
QString launcherOutputText(const QByteArray &output);

} // namespace velkora
