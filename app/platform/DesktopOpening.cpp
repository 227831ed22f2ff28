#include "DesktopOpening.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace DesktopOpening {

namespace {

// xdg-open answers at once when it hands the address on, but waits for a program that it runs
// in the foreground (a browser not yet running): an opener still at work after this long has
// found its program, and is left to it.
constexpr int verdictMs = 10000;

bool usesXdgOpen()
{
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    return false;
#else
    // On X11 and Wayland Qt starts xdg-open itself and never hears its answer; another
    // platform (offscreen) has no desktop, and Qt says so itself.
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
#endif
}

} // namespace

void open(const QUrl &url, QObject *context, const std::function<void()> &failed)
{
    if (!usesXdgOpen()) {
        if (!QDesktopServices::openUrl(url))
            failed();
        return;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        failed();
        return;
    }
    auto *process = new QProcess(context);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Told once, and only while the verdict is awaited.
    auto told = std::make_shared<bool>(false);
    const auto fail = [told, failed] {
        if (std::exchange(*told, true))
            return;
        failed();
    };
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, fail](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             fail();
                             process->deleteLater();
                         }
                     });
    QObject::connect(process, &QProcess::finished, context,
                     [process, fail](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exitCode != 0)
                             fail();
                         process->deleteLater();
                     });
    QTimer::singleShot(verdictMs, process, [told] { *told = true; });
    process->start(opener, {QString::fromUtf8(url.toEncoded())});
}

} // namespace DesktopOpening
