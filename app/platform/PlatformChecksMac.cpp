// macOS has neither firewalld nor NetworkManager: their questions are answered with nothing, as
// on a Linux system without them.
#include "Firewalld.h"
#include "NetworkFacts.h"

#include <QTimer>

namespace Firewalld {

void ask(QObject *context, const QString &, const QString &, quint16,
         std::function<void(velkora::FirewalldFacts)> answer, std::chrono::milliseconds)
{
    QTimer::singleShot(0, context, [answer] { answer({}); });
}

void openPort(QObject *context, const QString &, const QString &, quint16,
              std::function<void(Opened)> done, std::chrono::milliseconds)
{
    QTimer::singleShot(0, context, [done] { done(Opened::Failed); });
}

} // namespace Firewalld

namespace NetworkFacts {

void askConnectivity(QObject *context, const QString &,
                     std::function<void(std::optional<velkora::Connectivity>)> answer,
                     std::chrono::milliseconds)
{
    QTimer::singleShot(0, context, [answer] { answer(std::nullopt); });
}

} // namespace NetworkFacts
