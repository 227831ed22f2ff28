// A session bus of the test program's own: a dbus-daemon that lives as long as the program, whose
// address is DBUS_SESSION_BUS_ADDRESS for the whole run. Services that a test owns on it (a
// stand-in notification service, a tray's watcher) reach no other program, so test programs that
// own the same names can run at once.
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testing_support {

class PrivateSessionBus : public testing::Environment
{
  public:
    void SetUp() override;
    void TearDown() override;

  private:
    QTemporaryDir folder_;
    QProcess daemon_;
};

// Gives the program a private session bus for its run: call once, from a namespace-scope
// initialiser, before the first use of the session bus.
testing::Environment *usePrivateSessionBus();

} // namespace testing_support
