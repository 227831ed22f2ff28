// A text kept as what it means, so that it can be shown again in another language: each line a
// Dutch source text (a key of the translation table) and the values for its %1, %2, ….
#pragma once

#include "core/localisation/TextLookup.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velkora {

struct MessageLine
{
    QString source;
    QStringList values;

    bool operator==(const MessageLine &) const = default;
};

struct Message
{
    QList<MessageLine> lines;

    Message() = default;
    // One line; no source at all makes the empty message.
    Message(const QString &source, const QStringList &values = {});

    bool isEmpty() const { return lines.isEmpty(); }
    // The lines of `next` below these.
    Message &operator+=(const Message &next);
    // Each line translated by `L` and filled in, the lines joined by line ends.
    QString text(const TextLookup &L) const;

    bool operator==(const Message &) const = default;
};

// `pattern` with each %1 … %99 replaced by the value it numbers, in one pass: a value that
// itself holds "%2" stays as it is. A number without a value stays as it is.
QString fillIn(const QString &pattern, const QStringList &values);

} // namespace velkora
