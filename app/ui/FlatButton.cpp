#include "FlatButton.h"
#include "FocusRingStyle.h"

#include <QPainter>

FlatButton::FlatButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setFlat(true);
}

void FlatButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    // The style's ring is drawn with the button's frame, which a flat button has not.
    if (!hasFocus() || !isEnabled())
        return;
    QPainter painter(this);
    FocusRingStyle::drawRing(&painter, rect());
}
