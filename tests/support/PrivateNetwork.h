// A network namespace of the test's own for the main thread: the controller's sockets, what it
// reads of the system's networks and the processes it starts see only the interfaces the test
// makes there. Needs root (as in CI); a test skips with the reason otherwise.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testing_support {

class PrivateNetwork
{
  public:
    // Enters a new network namespace with its loopback up; failure() says why when it could not.
    PrivateNetwork();
    // Returns the thread to the network namespace it came from.
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;

    bool entered() const { return failure_.isEmpty(); }
    QString failure() const { return failure_; }

    // Runs `ip` with `arguments` in the namespace, waited for; true when it succeeded.
    bool ip(const QStringList &arguments) const;
    // Runs the lines of `commands` through one `ip -batch -`: many changes within a moment.
    bool ipBatch(const QByteArray &commands) const;
    // An up and running Ethernet-like interface `name` (one end of a veth pair whose other end,
    // `name` + "p", is up too) carrying `address` ("192.0.2.5/24"), or none when empty.
    bool addInterface(const QString &name, const QString &address) const;

  private:
    int previous_ = -1;
    QString failure_;
};

} // namespace testing_support
