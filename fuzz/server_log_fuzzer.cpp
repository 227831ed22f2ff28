// The last line of the server's log as the window shows it after an unexpected stop.
// Input: the end of the log, whole.
#include "FuzzInput.h"

#include "core/supervision/ServerLog.h"

#include <QByteArray>
#include <QList>
#include <QString>

using namespace velkora;

namespace {

bool hiddenOrMoving(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool hasVisibleAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (c > 0x20 && c < 0x7f)
            return true;
    return false;
}

// One line of plain text: no control character, no character that reorders the text around it,
// white space single and inside, valid UTF-16, at most the bound.
void checkLine(const QString &line)
{
    FUZZ_CHECK(QStringView(line).isValidUtf16());
    const QList<uint> characters = line.toUcs4();
    FUZZ_CHECK(characters.size() <= serverLogLineLength);
    for (const uint c : characters)
        FUZZ_CHECK(!hiddenOrMoving(char32_t(c)));
    FUZZ_CHECK(line == line.simplified());
}

// The window's version breaks long tokens with zero-width spaces and changes nothing else.
void checkBreaks(const QString &line)
{
    const QString broken = withBreakOpportunities(line);
    FUZZ_CHECK(QStringView(broken).isValidUtf16());
    FUZZ_CHECK(QString(broken).remove(QChar(0x200b)) == line || line.contains(QChar(0x200b)));
    qsizetype run = 0;
    for (const uint c : broken.toUcs4()) {
        run = c == 0x200b || QChar::isSpace(char32_t(c)) ? 0 : run + 1;
        FUZZ_CHECK(run <= 32);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray tail(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString line = lastLogLine(tail);
    checkLine(line);
    checkBreaks(line);
    // Line ends after the last line change nothing.
    FUZZ_CHECK(lastLogLine(tail + "\r\n\n") == line);
    // Only terminal sequences may swallow every visible character.
    if (!tail.contains('\x1b') && hasVisibleAscii(tail))
        FUZZ_CHECK(!line.isEmpty());
    return 0;
}
