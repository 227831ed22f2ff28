// The last line of the server's log, as the status window shows it after an unexpected stop.
#pragma once

#include <QByteArray>
#include <QString>

namespace velkora {

// How much of the log's end is read to find its last line.
constexpr qint64 serverLogTailSize = 64 * 1024;
// How many characters of that line are shown.
constexpr qsizetype serverLogLineLength = 200;

// The last line of `tail` that holds more than white space, as one line of plain text: invalid
// UTF-8 replaced, terminal colour sequences dropped, other control characters made spaces, white
// space trimmed, combining marks bounded (withBoundedMarks()), and cut to `maximumLength`
// characters (the last of them then "…"). Empty when there is no such line.
QString lastLogLine(const QByteArray &tail, qsizetype maximumLength = serverLogLineLength);

// How many combining marks one character may carry in a shown line: enough for every script's
// stacked accents, too few for a tower of marks to draw over the line above or below.
constexpr int shownMarksPerCharacter = 3;

// `text` with every combining mark past the first `marksPerCharacter` after one base character
// dropped, so that a line read from outside stays within its label.
QString withBoundedMarks(const QString &text, int marksPerCharacter = shownMarksPerCharacter);

// `text` with a zero-width space after every `longestRun` characters of a run without white
// space, so that a word-wrapping label can break a long token (a path, an encoded blob) instead
// of cutting it off.
QString withBreakOpportunities(const QString &text, qsizetype longestRun = 32);

} // namespace velkora
