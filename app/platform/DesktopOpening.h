// Opening a folder, a file or a web page on the desktop, and hearing when that failed.
#pragma once

#include <QUrl>

#include <functional>

class QObject;

namespace DesktopOpening {

// Opens `url` as the desktop's default application would. `failed` runs once, on the main
// thread, when the desktop could not open it: no handler, or an opener that failed. Nothing
// runs after `context` is gone.
void open(const QUrl &url, QObject *context, const std::function<void()> &failed);

} // namespace DesktopOpening
