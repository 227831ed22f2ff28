// The window's colours and fonts: the dark look, the same on every platform.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>

class QLabel;
class QString;
class QWidget;

namespace Look {

inline const QColor green{0x30, 0xD1, 0x58};
inline const QColor orange{0xFF, 0x9F, 0x0A};
inline const QColor secondary{235, 235, 245, 153};
inline const QColor label{255, 255, 255};
inline const QColor wordmark = QColor::fromRgbF(0.72f, 0.93f, 0.57f);

// A system font at a size in logical pixels (what macOS calls points).
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

void setTextColour(QWidget *widget, const QColor &colour);
QColor textColour(const QWidget *widget);

// A label that shows its text as it stands: never as rich text, whatever the text holds.
QLabel *plainLabel(const QString &text);

// Views side by side, 10 px apart, centred on one line and kept to the left.
QWidget *row(const QList<QWidget *> &views);

// The dark palette of the window and the sheet (the application runs the Fusion style).
QPalette darkPalette();
void applyDarkLook(QWidget *window);
// The same palette for every menu, pop-up list and context menu of the application.
void applyDarkLookToPopups();

} // namespace Look
