// The locks that keep the computer awake: one per need (suspend, idle), each held by the first
// service that gives one (velkora::wakeServices()), released as soon as it is no longer wanted
// and in the destructor.
#pragma once

#include "core/platform/WakeRules.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

class QDBusMessage;

class WakeLocks : public QObject
{
    Q_OBJECT

  public:
    explicit WakeLocks(QObject *parent = nullptr);
    ~WakeLocks() override;
    WakeLocks(const WakeLocks &) = delete;
    WakeLocks &operator=(const WakeLocks &) = delete;

    // Decides again from what is wanted: a need that is wanted and has no lock asks the next
    // service for one; a need no longer wanted gives its lock back. `reason` is told to the
    // service with each new lock.
    void want(const velkora::WakeWish &wish, const QString &reason);

    velkora::WakeHold hold(velkora::WakeNeed need) const;
    // The service that holds the need's lock, or is being asked for it.
    std::optional<velkora::WakeService> service(velkora::WakeNeed need) const;

    // How long a service has to answer before the next one is asked; its answer after that is
    // given back at once.
    std::chrono::milliseconds answerLimit{2000};
    // Where the session's and the system's services are asked; empty: the usual buses. Tests
    // put stand-ins on private buses.
    QString sessionBusAddress;
    QString systemBusAddress;

  signals:
    // A lock was had, given back or could not be had.
    void changed();

  private:
    struct Lock
    {
        bool wanted = false;
        // The services that failed since the need was last wanted.
        QList<velkora::WakeService> failed;
        velkora::WakeHold hold = velkora::WakeHold::NotWanted;
        std::optional<velkora::WakeService> service;
        // The question under way: answers to any other are given back.
        quint64 question = 0;
        // What the service gave: the portal's request handle and the name that answered, logind's
        // file descriptor, the screen saver's cookie (an IOKit assertion on macOS).
        QString handle;
        QString answeredBy;
        int descriptor = -1;
        quint32 cookie = 0;
    };

    Lock &lockFor(velkora::WakeNeed need) { return locks_[std::size_t(need)]; }
    const Lock &lockFor(velkora::WakeNeed need) const { return locks_[std::size_t(need)]; }
    // Asks the next service for the need's lock, or marks the need failed.
    void askNext(velkora::WakeNeed need);
    void ask(velkora::WakeNeed need, velkora::WakeService service);
    // The answer to question `question` for `need` from `service`: taken when it is still awaited
    // and carries a lock, given back at once otherwise.
    void takeAnswer(velkora::WakeNeed need, velkora::WakeService service, quint64 question,
                    const QDBusMessage &reply);
    // The service did not give the lock, or lost it: the next one is asked.
    void fail(velkora::WakeNeed need);
    // Gives back what the need's lock holds, and forgets it.
    void release(Lock &lock);
    // The portal's Response on a request handle, and a service that left its bus.
    void portalResponse(const QDBusMessage &message);
    void serviceLeft(const QString &name);
    // Hears the portal's Response signals and the services' leaving, from the first question on.
    void watchServices();

    std::array<Lock, 2> locks_;
    QString reason_;
    quint64 questions_ = 0;
    bool watching_ = false;
};

// The X server's own screen saver and display power saving suspended (true) or let go; false when
// there is no X11 display with the screen-saver extension.
namespace WakeX11 {
bool suspend(bool on);
}
