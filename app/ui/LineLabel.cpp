/*
 * Measures the text unwrapped and offers the layout that width, with the height it needs, while
 * word wrap serves narrower rows.
 */
#include "LineLabel.h"

LineLabel::LineLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QSize LineLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + 2 * margin() + margins.left() +
                      margins.right() + 1;
    return {width, heightForWidth(width)};
}
