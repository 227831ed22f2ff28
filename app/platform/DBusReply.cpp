// DBusReply: the types of answers compared before anything is taken out of them.
#include "DBusReply.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace DBusReply {

QString signatureOf(const QVariant &value)
{
    // A container stays marshalled in its QDBusArgument; currentSignature() tells its type without
    // taking an element out.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return QStringLiteral("v");
    // A type for which QtDBus knows no signature gives null here; the empty result then differs
    // from whatever real type variantValue() was asked for.
    const char *signature = QDBusMetaType::typeToSignature(value.metaType());
    return signature ? QString::fromLatin1(signature) : QString();
}

std::optional<QVariantList> arguments(const QDBusMessage &reply, QLatin1String signature,
                                      QMessageLogger::CategoryFunction category, const char *call)
{
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    // The whole argument list is compared as one string: a reply of "ss" fails where "s" is asked,
    // so callers can convert what they get without testing its type again.
    if (reply.signature() != signature) {
        qCWarning(category, "%s answered with the type \"%s\" instead of \"%s\"", call,
                  qPrintable(reply.signature().left(64)), signature.data());
        return std::nullopt;
    }
    return reply.arguments();
}

std::optional<QVariant> value(const QDBusMessage &reply, QLatin1String signature,
                              QMessageLogger::CategoryFunction category, const char *call)
{
    const std::optional<QVariantList> all = arguments(reply, signature, category, call);
    // A signature such as "ss" passes arguments() with two entries and ends here as nothing,
    // without a log line.
    if (!all || all->size() != 1)
        return std::nullopt;
    return all->constFirst();
}

std::optional<QVariant> variantValue(const QDBusMessage &reply, QLatin1String signature,
                                     QMessageLogger::CategoryFunction category, const char *call)
{
    const std::optional<QVariant> outer = value(reply, QLatin1String("v"), category, call);
    if (!outer)
        return std::nullopt;
    // The outer signature is "v" whatever the variant holds, so the content needs a check of its
    // own: a text where "as" is asked passes the first and is refused below.
    const QVariant inner = outer->value<QDBusVariant>().variant();
    const QString innerSignature = signatureOf(inner);
    if (innerSignature != signature) {
        qCWarning(category, "%s answered with a value of the type \"%s\" instead of \"%s\"", call,
                  qPrintable(innerSignature.left(64)), signature.data());
        return std::nullopt;
    }
    return inner;
}

} // namespace DBusReply
