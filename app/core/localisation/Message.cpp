/*
 * Keeps messages as source lines with their values and turns them into text only when asked. Each
 * line is translated first and filled in afterwards, so the lookup sees the bare pattern with its
 * placeholders, never the values.
 */
#include "Message.h"

namespace velkora {

Message::Message(const QString &source, const QStringList &values)
{
    if (!source.isEmpty())
        lines.append({source, values});
}

Message &Message::operator+=(const Message &next)
{
    lines += next.lines;
    return *this;
}

QString Message::text(const TextLookup &L) const
{
    QStringList shown;
    shown.reserve(lines.size());
    for (const MessageLine &line : lines)
        shown.append(fillIn(L(line.source), line.values));
    return shown.join(u'\n');
}

QString fillIn(const QString &pattern, const QStringList &values)
{
    QString filled;
    filled.reserve(pattern.size());
    for (qsizetype at = 0; at < pattern.size();) {
        const QChar character = pattern.at(at);
        // A percent sign with no digit after it, or at the very end, is ordinary text.
        if (character != u'%' || at + 1 >= pattern.size() || !pattern.at(at + 1).isDigit()) {
            filled.append(character);
            ++at;
            continue;
        }
        qsizetype end = at + 1;
        int number = 0;
        // Takes two digits at most: "%123" is number 12 followed by a plain "3".
        while (end < pattern.size() && end < at + 3 && pattern.at(end).isDigit())
            number = number * 10 + pattern.at(end++).digitValue();
        // Values count from 1, so "%0" is copied unchanged.
        if (number >= 1 && number <= values.size())
            filled.append(values.at(number - 1));
        else
            filled.append(pattern.mid(at, end - at));
        at = end;
    }
    return filled;
}

} // namespace velkora
