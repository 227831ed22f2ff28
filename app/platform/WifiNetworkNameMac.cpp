// WifiNetworkName on macOS: there is no NetworkManager, and the join card shows no Wi-Fi line.
#include "WifiNetworkName.h"

#include <QTimer>

namespace WifiNetworkName {

void ask(QObject *context, const QString &, const QString &,
         std::function<void(std::optional<QByteArray>)> answer, std::chrono::milliseconds)
{
    QTimer::singleShot(0, context, [answer = std::move(answer)] { answer(std::nullopt); });
}

} // namespace WifiNetworkName
