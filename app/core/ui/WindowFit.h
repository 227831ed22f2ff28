// How the status window fits a screen, decided from plain values.
#pragma once

#include <QSize>

namespace velkora {

// The content's size in a window that has `room` pixels of height for it: the designed size when
// it fits, else the room's height, widened by the vertical scroll bar that the content then needs.
QSize fittedContentSize(const QSize &designed, int room, int scrollBarWidth);

} // namespace velkora
