#include "ApplicationIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace ApplicationIcon {

// Rendered here rather than through Qt's SVG icon plugin, which need not be installed.
QIcon icon()
{
    QSvgRenderer renderer(QStringLiteral(":/icons/" VELKORA_APPLICATION_ID ".svg"));
    QIcon result;
    if (!renderer.isValid())
        return result;
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace ApplicationIcon
