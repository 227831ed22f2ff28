/*
 * Counts the unexpected stops still inside the window and picks the wait by that count; with three
 * waits, a fourth stop gives up.
 */
#include "RestartPolicy.h"

namespace velkora {

std::optional<std::chrono::milliseconds>
RestartHistory::unexpectedStop(Clock::time_point now, const RestartTimings &timings)
{
    stops_.removeIf([&](Clock::time_point stop) { return now - stop >= timings.window; });
    stops_ << now;
    if (stops_.size() > qsizetype(timings.waits.size())) {
        forget();
        return std::nullopt;
    }
    return timings.waits[size_t(stops_.size() - 1)];
}

} // namespace velkora
