// A dbus-daemon of a test's own, for as long as the object lives: its address goes to the
// controller in place of the system's bus (firewalld, NetworkManager), never to the system.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testing_support {

class PrivateBus
{
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    QTemporaryDir folder;
    QProcess daemon;
    // Empty when the daemon did not start.
    QString address;
};

} // namespace testing_support
