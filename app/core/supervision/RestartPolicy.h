// When Velkora starts a server again that stopped by itself, and when it gives up.
#pragma once

#include <QList>

#include <array>
#include <chrono>
#include <optional>

namespace velkora {

struct RestartTimings
{
    // The wait before the first, second and third start again within `window`.
    std::array<std::chrono::milliseconds, 3> waits{std::chrono::seconds(1), std::chrono::seconds(5),
                                                   std::chrono::seconds(30)};
    // Only stops within this of each other count together; a server that ran this long has
    // therefore none left counted.
    std::chrono::milliseconds window{std::chrono::minutes(10)};
};

// The unexpected stops within the last window, from which the next wait follows.
class RestartHistory
{
  public:
    using Clock = std::chrono::steady_clock;

    // An unexpected stop at `now`: the wait before starting the server again, or nothing when
    // this stop is one more than `timings` has waits for within its window. Giving up starts
    // the count anew.
    std::optional<std::chrono::milliseconds> unexpectedStop(Clock::time_point now,
                                                            const RestartTimings &timings);
    // Starts the count anew.
    void forget() { stops_.clear(); }

    qsizetype counted() const { return stops_.size(); }

  private:
    QList<Clock::time_point> stops_;
};

} // namespace velkora
