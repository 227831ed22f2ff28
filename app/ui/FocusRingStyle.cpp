/*
 * Lets Fusion draw a control first and then lays the ring over it when the control is focused and
 * enabled. Push buttons, combo boxes and line edits are each caught in a different override,
 * because Qt draws them through different calls. The overrides share one focus test and one ring.
 */
#include "FocusRingStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

bool focused(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_Enabled);
}

} // namespace

FocusRingStyle::FocusRingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void FocusRingStyle::drawRing(QPainter *painter, const QRect &rect)
{
    // The painter is the caller's: its pen, brush and hints must come back unchanged.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ringColour, 2));
    painter->setBrush(Qt::NoBrush);
    // A 2 px pen straddles its path, so the path lies 1 px inside: at the left edge the stroke
    // covers 0 to 2.
    painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 4, 4);
    painter->restore();
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption *option,
                                 QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    // A flat button draws its ring itself (FlatButton).
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    // The cast gives null for another kind of option, hence the test of `button` before its
    // features.
    if (element == CE_PushButton && focused(option) && button &&
        !(button->features & QStyleOptionButton::Flat))
        drawRing(painter, option->rect);
}

void FocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                        QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox && focused(option))
        drawRing(painter, option->rect);
}

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                   QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_PanelLineEdit && focused(option))
        drawRing(painter, option->rect);
}
