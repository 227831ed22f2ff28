// One Velkora per user: a second start asks the first to show its window, then ends.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace SingleInstance {

QString serverName();

// True when another instance answered and was asked to show its window.
bool askRunningInstanceToShow(const QString &name);

// Listens for later starts; each one calls `reopen` on the main thread.
void listen(const QString &name, QObject *context, std::function<void()> reopen);

} // namespace SingleInstance
