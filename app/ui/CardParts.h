// What the join card's parts are drawn and placed with, for the card's window and the own Wi-Fi's
// step on it.
#pragma once

#include "core/network/JoinCard.h"
#include "core/network/QrCode.h"

#include <QFont>
#include <QImage>
#include <QRect>

class QWidget;

// Black modules on white, whatever the theme: readers expect dark on light. `scale` pixels a
// module, so every module is a crisp square.
QImage codeImage(const velkora::QrCode &code, int scale);

// The card's fonts at `size` pixels, in CardLine order: the address in a fixed-width face, so
// that 1, l and I are told apart by those who type it.
QFont cardFont(velkora::CardLine line, int size);

// Sized to `rect` exactly, whatever fixed size the small window gave it.
void place(QWidget *widget, const QRect &rect);
