// What every test program shares: the application object, fixed settings and language, a
// temporary data folder, and waiting with a deadline.
#pragma once

#include "VelkoraController.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace testing_support {

// How much longer every wait of the tests may take: VELKORA_TEST_TIMEOUT_FACTOR (a number of at
// least 1, for slow or loaded machines), else 1.
double timeoutFactor();
// `milliseconds` scaled by the timeout factor.
int scaled(int milliseconds);

// Waits for `condition`, running the event loop, for at most `timeoutMs` (scaled).
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000);

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnvironment
{
  public:
    ScopedEnvironment(const char *name, const std::optional<QByteArray> &value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

  private:
    QByteArray name_;
    std::optional<QByteArray> previous_;
};

// A fresh data folder named by VELKORA_DATA_DIR while the object lives.
class TemporaryDataDirectory
{
  public:
    TemporaryDataDirectory();
    QString path() const { return directory_.path(); }
    QString file(const QString &name) const;
    void write(const QString &name, const QByteArray &bytes) const;
    void writeJson(const QString &name, const QJsonObject &object) const;

  private:
    QTemporaryDir directory_;
    ScopedEnvironment environment_;
};

// A controller for a test: its requests to quit are counted instead of ending the process.
struct TestController
{
    explicit TestController(const QString &root);
    ~TestController();
    std::unique_ptr<VelkoraController> controller;
    int terminations = 0;
    VelkoraController *operator->() const { return controller.get(); }
};

// True when the process has ended, or has ended and is not yet reaped: an orphan's new parent
// may never reap it here.
bool processHasEnded(qint64 pid);

// A TCP port that nobody listens on, reserved for this test process until it ends (see
// PortReservation.h): for a refused connection, or for a server that must be configured with its
// port before it binds it. No other test process can take it in between.
quint16 freePort();

// Two such ports, told apart.
std::pair<quint16, quint16> twoFreePorts();

// Settings, language and table are the test's: Dutch source texts, settings in a temp folder.
void useDutchWithoutTable();

} // namespace testing_support
