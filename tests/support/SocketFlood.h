// Another user's (65534) flood of the socket table, for the tests and the benchmarks: loopback
// connections to listeners of its own that it never accepts, two table entries each. Several
// processes share them, each within the descriptors a process may have. Only root can make one,
// and only in a network namespace of its own should it.
#pragma once

#include <QList>

#include <sys/types.h>

namespace testing_support {

class SecondUserFlood
{
  public:
    explicit SecondUserFlood(int connections);
    ~SecondUserFlood();
    SecondUserFlood(const SecondUserFlood &) = delete;
    SecondUserFlood &operator=(const SecondUserFlood &) = delete;

    bool flooded() const { return flooded_; }

  private:
    QList<pid_t> children_;
    bool flooded_ = false;
};

} // namespace testing_support
