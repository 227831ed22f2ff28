// One Velkora per user and data folder: a lock that the system frees when its holder ends, and a
// socket through which a later start asks the running one to show its window.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace SingleInstance {

// Where this user's locks live: Velkora's folder in the user's cache folder. Empty when the
// system names no cache folder.
QString lockFolder();

// Makes `folder` (mode 0700) when it is missing, and narrows a folder of this user to 0700. True
// when it is then a folder of this user, not a link, that nobody else can enter.
bool makePrivateFolder(const QString &folder);

// $XDG_RUNTIME_DIR when it is a folder of this user, not a link, that nobody else can enter;
// otherwise none.
std::optional<QString> privateRuntimeFolder();

// The name of the lock and the socket of the data folder `dataDirectory`: the same for every copy
// of the program and every way of writing the folder's path.
QString instanceName(const QString &dataDirectory);

enum class Claim {
    Won,     // this process is now the one Velkora; the lock is held until it ends, however
    Held,    // another process holds the lock
    Unusable // the lock file cannot be made or is not a file of this user
};

struct Lock
{
    Claim claim = Claim::Unusable;
    // The open lock file, when won or held.
    int descriptor = -1;
};

// Takes the lock without waiting.
Lock claim(const QString &lockFile);

// The winner writes the path of its socket into the lock file, where later starts read it.
bool publishSocket(const Lock &lock, const QString &socket);

// Asks the holder of `lock` to show its window, trying for a while in case it has only just taken
// the lock. True when it answered that it did.
bool askRunningInstanceToShow(const Lock &lock);

// Listens for later starts; each one calls `reopen` on the main thread. Qt closes the listener,
// without a word, when an accept fails: `keepListening` listens again then. Without a caller that
// calls it now and then (the health poll's timer does), the listener looks every second itself.
bool listen(const QString &socket, QObject *context, std::function<void()> reopen,
            std::function<void()> *keepListening = nullptr);

} // namespace SingleInstance
