// The internet settings request, decided from plain values.
#pragma once

#include "core/supervision/ServerConnection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace velkora {

// The internet modes, in the order of the connection picker.
enum class InternetMode { Local = 0, Velkora = 1, Custom = 2 };

// The mode values that the server speaks, in the order of the connection picker.
const QStringList &internetModes();
// The mode at a picker index; anything out of range is local.
InternetMode internetModeAt(int index);

// "mode" and "customUrl" always; "tunnelToken" only when one was typed.
QByteArray internetRequestBody(InternetMode mode, const QString &customUrl, const QString &token);

// The value of the first "key" query item of the admin page's address. Nothing when there is no
// such item, it has no value at all ("key" without "="), or its value holds a control character
// (a line break, a tab, NUL, DEL and the like); "key=" is the empty value.
std::optional<QString> administrationKey(const QString &adminUrl);

struct InternetTarget
{
    QUrl url;
    QString key;
};

// Where to send the settings and with which key: the admin port and the address's key.
std::optional<InternetTarget> internetTarget(const ServerConnection &connection);

// The text to show for a refused submission: the server's own "error" text, or the fallback.
QString internetFailureText(const QByteArray &body, const QString &fallback);

} // namespace velkora
