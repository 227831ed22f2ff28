// A plain-text label that keeps its text on one line while its row has room, and wraps it over
// more lines when the row gives it less (a long translation beside buttons).
#pragma once

#include <QLabel>

class LineLabel : public QLabel
{
    Q_OBJECT

  public:
    explicit LineLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // The width of the text on one line; a word-wrapping QLabel otherwise asks for a guessed,
    // narrower width and wraps even when there is room.
    QSize sizeHint() const override;
};
