/*
 * Turns sizes chosen by the caller into a QR image, a font or a fixed widget position, and keeps
 * no state.
 */
#include "ui/CardParts.h"
#include "ui/Look.h"

#include <QPainter>
#include <QWidget>

using namespace velkora;

QImage codeImage(const QrCode &code, int scale)
{
    // Callers derive `scale` from this same sum, quiet zone on both sides, so they must change
    // together.
    const int modules = code.size + 2 * qrQuietZone;
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code.size; ++y)
        for (int x = 0; x < code.size; ++x)
            if (code.isDark(x, y))
                painter.fillRect((x + qrQuietZone) * scale, (y + qrQuietZone) * scale, scale, scale,
                                 Qt::black);
    return image;
}

QFont cardFont(CardLine line, int size)
{
    switch (line) {
    case CardLine::Title:
    case CardLine::Action:
        return Look::font(size, QFont::DemiBold);
    case CardLine::Address:
        return Look::font(size, QFont::DemiBold, true);
    case CardLine::Wifi:
    case CardLine::Count:
        break;
    }
    return Look::font(size);
}

void place(QWidget *widget, const QRect &rect)
{
    // move() counts from the parent's corner, so `rect` must be in the parent's coordinates.
    widget->setFixedSize(rect.size());
    widget->move(rect.topLeft());
}
