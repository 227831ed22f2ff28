// A phone's browser in a network namespace of the test's own: one TCP connection from `from` to
// `host`:`port`, held open until the phone is closed.
#pragma once

#include <QProcess>
#include <QString>

namespace testing_support {

class NamespacePhone
{
  public:
    NamespacePhone(const QString &space, const QString &host, quint16 port, const QString &from);
    ~NamespacePhone();
    NamespacePhone(const NamespacePhone &) = delete;
    NamespacePhone &operator=(const NamespacePhone &) = delete;

    // Waits until the connection is made, or the phone gave up.
    bool connected();
    void close();

    QProcess process;
};

} // namespace testing_support
