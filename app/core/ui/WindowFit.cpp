#include "WindowFit.h"

#include <algorithm>

namespace velkora {

QSize fittedContentSize(const QSize &designed, int room, int scrollBarWidth)
{
    if (room >= designed.height())
        return designed;
    // Below this the window is of no use anyway; no screen we know of is that small.
    constexpr int smallest = 200;
    return {designed.width() + scrollBarWidth, std::max(room, smallest)};
}

} // namespace velkora
