/*
 * Gives tests stretched deadlines, environment variables and data folders that destructors undo, a
 * controller that counts quit requests, and port and process helpers. Waits go through scaled(),
 * which applies the one timeoutFactor(). TemporaryDataDirectory sets its variable through a
 * ScopedEnvironment, which restores what it found, so overlapping objects for one variable must
 * end in reverse order of creation.
 */
#include "TestSupport.h"

#include "PortReservation.h"
#include "platform/Localisation.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <csignal>

using namespace velkora;

namespace testing_support {

double timeoutFactor()
{
    // Read once, at the first call, so later changes of the variable have no effect. "2.5" gives
    // 2.5; "0.5", "200", "abc" or no value give 1.
    static const double factor = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("VELKORA_TEST_TIMEOUT_FACTOR").toDouble(&ok);
        return ok && value >= 1 && value <= 100 ? value : 1.0;
    }();
    return factor;
}

int scaled(int milliseconds)
{
    return int(milliseconds * timeoutFactor());
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, scaled(timeoutMs));
}

ScopedEnvironment::ScopedEnvironment(const char *name, const std::optional<QByteArray> &value)
    : name_(name)
{
    // An empty optional records that the variable was unset, so the destructor removes it instead
    // of leaving it set but empty.
    if (qEnvironmentVariableIsSet(name))
        previous_ = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (previous_)
        qputenv(name_.constData(), *previous_);
    else
        qunsetenv(name_.constData());
}

TemporaryDataDirectory::TemporaryDataDirectory()
    : environment_("VELKORA_DATA_DIR", directory_.path().toUtf8())
{
}

QString TemporaryDataDirectory::file(const QString &name) const
{
    return QDir(path()).filePath(name);
}

void TemporaryDataDirectory::write(const QString &name, const QByteArray &bytes) const
{
    QFile out(file(name));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(out.fileName()));
    out.write(bytes);
}

void TemporaryDataDirectory::writeJson(const QString &name, const QJsonObject &object) const
{
    write(name, QJsonDocument(object).toJson());
}

TestController::TestController(const QString &root)
    : controller(std::make_unique<VelkoraController>(root))
{
    // The lambda holds this, so the object must stay at its address while the controller can call
    // it.
    controller->terminateApplication = [this] { ++terminations; };
}

TestController::~TestController() = default;

bool processHasEnded(qint64 pid)
{
    // Signal 0 delivers nothing and only checks the process.
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name, which is in parentheses and may contain ")"
    // itself, hence the search from the end. In "42 (a) b) Z 1" the last ")" is found and Z, a
    // zombie, stands two places on.
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() && (line[end + 2] == 'Z' || line[end + 2] == 'X');
}

quint16 freePort()
{
    return reservePort();
}

std::pair<quint16, quint16> twoFreePorts()
{
    // The first reservation is still held during the second call, which therefore cannot return
    // the same port.
    const quint16 first = reservePort();
    return {first, reservePort()};
}

void useDutchWithoutTable()
{
    Localisation::setSources({[] { return QStringList{QStringLiteral("nl-NL")}; },
                              [] { return QStringLiteral("/nonexistent/NativeStrings.json"); }});
}

} // namespace testing_support
