/*
 * Keeps the widget as tall as its text: a changed text or a new size leads to a fresh count of the
 * laid-out lines, and the height is fixed to that many, up to the maximum. Frame, scroll bars and
 * background are off, so it looks like a label.
 */
#include "LinkLabel.h"

#include <QTextBlock>
#include <QTextLayout>

LinkLabel::LinkLabel(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setFocusPolicy(Qt::ClickFocus);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fitHeight();
}

void LinkLabel::setText(const QString &text)
{
    // Comparing with the text last set spares building the document's text at every poll.
    if (shown && text == *shown)
        return;
    setPlainText(text);
    shown = text;
    fitHeight();
}

int LinkLabel::lineCount() const
{
    int lines = 0;
    // A block without laid-out lines counts as one, so an empty text still has a height.
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next())
        lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
    return lines;
}

void LinkLabel::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void LinkLabel::fitHeight()
{
    const int lines = std::clamp(lineCount(), 1, maximumLines);
    // With a line spacing of 15 and no frame, five lines are cut to three: 3 * 15 + 0 + 2 = 47
    // pixels.
    const int height = fontMetrics().lineSpacing() * lines + 2 * frameWidth() + 2;
    // A new height brings another resizeEvent, which calls this again; the comparison ends that
    // loop.
    if (height != this->height())
        setFixedHeight(height);
}
