#include "Look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace Look {

QFont font(int pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                            : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QLabel *plainLabel(const QString &text)
{
    auto *made = new QLabel(text);
    // Texts come from the server, its files and the translation table; markup in them must not
    // make the label load images or links.
    made->setTextFormat(Qt::PlainText);
    return made;
}

QWidget *row(const QList<QWidget *> &views)
{
    auto *stack = new QWidget;
    auto *layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget *view : views)
        layout->addWidget(view, 0, Qt::AlignVCenter);
    layout->addStretch();
    return stack;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    // Called at every poll; an unchanged colour must not repolish the widget.
    if (widget->palette().isBrushSet(QPalette::Active, QPalette::WindowText) &&
        widget->palette().color(QPalette::WindowText) == colour &&
        widget->palette().color(QPalette::Text) == colour)
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QColor textColour(const QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QPalette darkPalette()
{
    QPalette palette;
    const QColor base(0x1E, 0x1E, 0x1E);
    const QColor raised(0x32, 0x32, 0x32);
    palette.setColor(QPalette::Window, base);
    palette.setColor(QPalette::WindowText, label);
    palette.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
    palette.setColor(QPalette::AlternateBase, raised);
    palette.setColor(QPalette::Text, label);
    palette.setColor(QPalette::Button, raised);
    palette.setColor(QPalette::ButtonText, label);
    palette.setColor(QPalette::ToolTipBase, raised);
    palette.setColor(QPalette::ToolTipText, label);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    palette.setColor(QPalette::HighlightedText, label);
    palette.setColor(QPalette::Link, QColor(0x40, 0x9C, 0xFF));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 64));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(255, 255, 255, 64));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 64));
    // Fusion etches disabled menu items: it draws their text once more, a pixel off, in the
    // light colour, which in a palette made for light windows is white. Nothing to etch here.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    return palette;
}

void applyDarkLook(QWidget *window)
{
    window->setPalette(darkPalette());
    window->setAutoFillBackground(true);
}

void applyDarkLookToPopups()
{
    // Menus, the pickers' pop-up lists and context menus are windows of their own: they take
    // the application's palette, not the status window's.
    QApplication::setPalette(darkPalette());
}

} // namespace Look
