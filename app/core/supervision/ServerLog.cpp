#include "ServerLog.h"

#include <QList>

namespace velkora {

namespace {

// Qt 6.4 gives code points as QList<uint>.
QList<char32_t> codePoints(const QString &text)
{
    const QList<uint> points = text.toUcs4();
    return QList<char32_t>(points.begin(), points.end());
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Past a CSI sequence (ESC '[' parameters, final byte '@'..'~') as terminals colour text with;
// an ESC that starts none is passed alone.
qsizetype escapeSequenceEnd(const QList<char32_t> &line, qsizetype escape)
{
    qsizetype at = escape + 1;
    if (at >= line.size() || line[at] != U'[')
        return at;
    for (++at; at < line.size(); ++at) {
        const char32_t c = line[at];
        if (c >= 0x40 && c <= 0x7e)
            return at + 1;
        if (c < 0x20 || c > 0x3f)
            return at; // neither parameter nor intermediate byte: the sequence was broken off
    }
    return at;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
           // Direction overrides and isolates would reorder the text around them.
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// One line of the log as plain text on one line, blank when nothing but white space is left.
QString cleanLine(const QByteArray &bytes)
{
    const QList<char32_t> decoded = codePoints(QString::fromUtf8(bytes));
    QList<char32_t> kept;
    kept.reserve(decoded.size());
    for (qsizetype at = 0; at < decoded.size();) {
        if (decoded[at] == U'\x1b') {
            at = escapeSequenceEnd(decoded, at);
            continue;
        }
        kept << (isControl(decoded[at]) ? U' ' : decoded[at]);
        ++at;
    }
    return withBoundedMarks(QString::fromUcs4(kept.constData(), kept.size())).simplified();
}

bool isCombiningMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

} // namespace

QString lastLogLine(const QByteArray &tail, qsizetype maximumLength)
{
    if (maximumLength < 1)
        return QString();
    qsizetype end = tail.size();
    while (end > 0) {
        while (end > 0 && isAsciiSpace(tail[end - 1]))
            --end;
        const qsizetype start = end > 0 ? tail.lastIndexOf('\n', end - 1) + 1 : 0;
        const QString line = cleanLine(tail.mid(start, end - start));
        end = start;
        if (line.isEmpty())
            continue;
        // Cut by characters, never inside a surrogate pair, and in the line's own code units
        // (decoding the characters again would drop a leading byte order mark).
        qsizetype units = 0;
        qsizetype characters = 0;
        while (units < line.size() && characters < maximumLength - 1) {
            units += line[units].isHighSurrogate() && units + 1 < line.size() &&
                             line[units + 1].isLowSurrogate()
                         ? 2
                         : 1;
            ++characters;
        }
        if (codePoints(line).size() <= maximumLength)
            return line;
        return line.left(units) + u'…';
    }
    return QString();
}

QString withBoundedMarks(const QString &text, int marksPerCharacter)
{
    QString bounded;
    bounded.reserve(text.size());
    int marks = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype length =
            text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2
                                                                                                : 1;
        const char32_t c =
            length == 2 ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
        marks = isCombiningMark(c) ? marks + 1 : 0;
        if (marks <= marksPerCharacter)
            bounded += QStringView(text).sliced(at, length);
        at += length;
    }
    return bounded;
}

QString withBreakOpportunities(const QString &text, qsizetype longestRun)
{
    if (longestRun < 1)
        return text;
    QString broken;
    broken.reserve(text.size() + text.size() / longestRun);
    qsizetype run = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        run = c.isSpace() ? 0 : run + (c.isLowSurrogate() ? 0 : 1);
        broken += c;
        const bool pairFollows = c.isHighSurrogate() && at + 1 < text.size();
        if (run == longestRun && !pairFollows) {
            broken += QChar(0x200b);
            run = 0;
        }
    }
    return broken;
}

} // namespace velkora
