// One Velkora per user and program location: a lock that the system frees when its holder ends,
// and a socket beside it through which a later start asks the running one to show its window.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace SingleInstance {

// Where this user's lock and socket live.
struct Place
{
    QString lock;
    QString socket;
};

// The user's runtime folder when it is a folder of this user that nobody else can enter;
// otherwise none.
std::optional<QString> privateRuntimeFolder();

// The lock and socket of this program location in `folder`.
Place place(const QString &folder);

enum class Claim {
    Won,     // this process is now the one Velkora; the lock is held until it ends, however
    Held,    // another process holds the lock
    Unusable // the lock file cannot be made or is not a file of this user
};

// Takes the lock without waiting.
Claim claim(const QString &lock);

// Asks the running instance to show its window, trying for a while in case it has only just
// taken the lock. True when it was reached.
bool askRunningInstanceToShow(const QString &socket);

// Listens for later starts; each one calls `reopen` on the main thread.
bool listen(const QString &socket, QObject *context, std::function<void()> reopen);

} // namespace SingleInstance
