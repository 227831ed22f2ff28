// The application's style: Fusion, with a focus ring of its own around the control that has the
// keyboard focus. Fusion marks the focused control with the same blue border that the default
// button ("Start server") carries at all times, so the two could not be told apart.
#pragma once

#include <QColor>
#include <QProxyStyle>

class QPainter;
class QRect;

class FocusRingStyle : public QProxyStyle
{
    Q_OBJECT

  public:
    // The ring's colour: light, where the default border is blue.
    static inline const QColor ringColour{0xFF, 0xD6, 0x0A};

    // Takes Fusion from the style factory.
    FocusRingStyle();

    // The ring drawn inside `rect`; a flat button, which has no frame, draws it itself.
    static void drawRing(QPainter *painter, const QRect &rect);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
