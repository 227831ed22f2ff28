/*
 * Decides which locks are wanted, which service to try next for each and which line the window
 * shows. wakeWish() turns the application's state into wants, nextWakeService() walks the ordered
 * services past those that failed, and wakeLine() sums up the resulting holds. No state is kept
 * here: the caller holds the failed list and the holds and passes them in each time.
 */
#include "WakeRules.h"

namespace velkora {

QList<WakeService> wakeServices(WakeNeed need, bool mac)
{
    if (mac)
        return {WakeService::Mac};
    if (need == WakeNeed::Suspend)
        return {WakeService::Portal, WakeService::Logind};
    return {WakeService::Portal, WakeService::ScreenSaver, WakeService::X11};
}

std::optional<WakeService> nextWakeService(WakeNeed need, const QList<WakeService> &failed,
                                           bool mac)
{
    // The list order is the preference: for Idle with Portal failed, the answer is ScreenSaver.
    for (const WakeService service : wakeServices(need, mac))
        if (!failed.contains(service))
            return service;
    return std::nullopt;
}

WakeWish wakeWish(bool setting, bool serverRunning, bool cardFullScreen)
{
    // The one setting gates both wants, but the idle one does not depend on the server running.
    return {setting && serverRunning, setting && cardFullScreen};
}

WakeLine wakeLine(const WakeWish &wish, WakeHold suspend, WakeHold idle)
{
    // Without a suspend want there is no line, even if the idle lock failed.
    if (!wish.suspend)
        return WakeLine::None;
    // Failure is tested before success, so a failed idle lock warns even while the suspend lock is
    // held. An idle failure counts only while idle is wanted.
    if (suspend == WakeHold::Failed || (wish.idle && idle == WakeHold::Failed))
        return WakeLine::Warning;
    return suspend == WakeHold::Held ? WakeLine::Awake : WakeLine::None;
}

Message wakeLineMessage(WakeLine line)
{
    switch (line) {
    case WakeLine::None:
        return {};
    case WakeLine::Awake:
        return Message(QStringLiteral("Deze computer blijft wakker zolang de server draait"));
    case WakeLine::Warning:
        return Message(
            QStringLiteral("Let op: deze computer kan in slaap vallen. Zet de slaapstand uit "
                           "zolang het evenement duurt."));
    }
    return {};
}

QString wakeReason(const std::function<QString(const QString &)> &L)
{
    // The name stays outside the lookup, so only the sentence is translated.
    return QStringLiteral("Velkora: ") +
           L(QStringLiteral("Deelnemers zijn verbonden met de server"));
}

QString wakeAnswerSignature(WakeService service)
{
    switch (service) {
    case WakeService::Portal:
        return QStringLiteral("o");
    case WakeService::Logind:
        return QStringLiteral("h");
    case WakeService::ScreenSaver:
        return QStringLiteral("u");
    case WakeService::X11:
    case WakeService::Mac:
        return {};
    }
    return {};
}

} // namespace velkora
