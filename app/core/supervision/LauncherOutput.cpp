/*
 * Decodes the output in one stateless pass, so a UTF-8 sequence cut off at the end is an error.
 */
#include "LauncherOutput.h"
#include "ServerLog.h"

#include <QStringDecoder>

namespace velkora {

QString launcherOutputText(const QByteArray &output)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(output);
    if (decoder.hasError())
        return QString();
    return withBoundedMarks(text);
}

} // namespace velkora
