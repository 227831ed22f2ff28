// The answers of D-Bus services, read only once their type is the one asked for: a service may
// answer with any type, and Qt's demarshalling of a value into another type than the one it has
// crashes.
#pragma once

#include <QDBusMessage>
#include <QLatin1String>
#include <QLoggingCategory>
#include <QVariant>

#include <optional>

namespace DBusReply {

// The D-Bus type of one argument as Qt hands it over: a basic value's own, a container's (Qt
// keeps it as a QDBusArgument) as it came. Empty for a value that has none.
QString signatureOf(const QVariant &value);

// The arguments of `reply` when it is a method return whose arguments are exactly of `signature`
// ("s", "a{sv}", "" for none). Otherwise nothing; a return of another type is logged under
// `category`, naming `call` and both types (an error reply is the caller's to tell).
std::optional<QVariantList> arguments(const QDBusMessage &reply, QLatin1String signature,
                                      QMessageLogger::CategoryFunction category, const char *call);

// The one argument of a reply of type `signature`; as arguments().
std::optional<QVariant> value(const QDBusMessage &reply, QLatin1String signature,
                              QMessageLogger::CategoryFunction category, const char *call);

// The content of a reply of type "v" (org.freedesktop.DBus.Properties.Get's) when that content is
// of `signature`; as arguments().
std::optional<QVariant> variantValue(const QDBusMessage &reply, QLatin1String signature,
                                     QMessageLogger::CategoryFunction category, const char *call);

} // namespace DBusReply
