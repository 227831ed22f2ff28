// What follows an unexpected stop, decided from plain values: the log line shown with it, and
// when the server is started again or given up on.
#include "core/supervision/LauncherOutput.h"
#include "core/supervision/ProcessIdentity.h"
#include "core/supervision/RestartPolicy.h"
#include "core/supervision/ServerLog.h"

#include <gtest/gtest.h>

using namespace velkora;

namespace {

using namespace std::chrono_literals;

// Two decisions after a server stops by itself are checked here without a process or a real wait.
// Raw bytes from the end of a log go through lastLogLine to one bounded, printable line, with the
// bounding of combining marks and the break opportunities for long tokens tested separately. Stops
// at made-up moments go through a RestartHistory, which answers each with a wait or with nothing
// when it gives up. That history carries over from one stop to the next, so the order of stops
// within a case is part of what it tests.
struct LogCase
{
    const char *name;
    QByteArray tail;
    QString shown;
};

class LastLogLines : public testing::TestWithParam<LogCase>
{
};

// The limit is in characters, not UTF-16 units, so the length is taken after toUcs4: 199 emoji and
// an ellipsis are 200 characters but 399 units.
TEST_P(LastLogLines, AreOnePlainBoundedLine)
{
    const QString shown = lastLogLine(GetParam().tail);
    EXPECT_EQ(shown, GetParam().shown) << qPrintable(shown);
    EXPECT_LE(shown.toUcs4().size(), serverLogLineLength);
    EXPECT_FALSE(shown.contains(u'\n'));
}

const QString replacement(QChar::ReplacementCharacter);

// A line that is too long keeps room for its ellipsis: of 300 characters, 199 stay and the mark is
// the 200th. Terminal colour sequences vanish whole, even one cut off before its final letter,
// while tabs, runs of spaces and invisible separators become a single space.
INSTANTIATE_TEST_SUITE_P(
    Tails, LastLogLines,
    testing::Values(
        LogCase{"empty", "", ""}, LogCase{"blankLinesOnly", "\n \r\n\t\n", ""},
        LogCase{"lastOfSeveral", "[1] starting\n[2] started\n", "[2] started"},
        LogCase{"noLineEndAfterTheLast", "[1] starting\n[2] started", "[2] started"},
        LogCase{"crlf", "one\r\ntwo\r\n", "two"},
        LogCase{"blankLinesAfterTheLast", "one\ntwo\n\n   \n\n", "two"},
        LogCase{"controlCharactersOnlyCountAsBlank", "one\n\x01\x02\x7f\n", "one"},
        LogCase{"html", "ok\n<b>x</b><img src=\"/dev/zero\">\n", "<b>x</b><img src=\"/dev/zero\">"},
        LogCase{"tabsAndRunsOfSpaces", "fatal:\tError  at\t\tline", "fatal: Error at line"},
        LogCase{"terminalColours", "\x1b[31mfatal\x1b[0m: EADDRINUSE\x1b", "fatal: EADDRINUSE"},
        LogCase{"brokenOffColour", "a\x1b[31", "a"},
        LogCase{"directionOverride",
                "abc\xe2\x80\xae"
                "def",
                "abc def"},
        LogCase{"lineSeparator",
                "abc\xe2\x80\xa8"
                "def",
                "abc def"},
        // The last byte of "à" is 0xA0, which Latin-1 calls a space.
        LogCase{"multiByteCharacterAtTheEnd", "voil\xc3\xa0\n", QString::fromUtf8("voilà")},
        LogCase{"invalidUtf8", "caf\xc3 \xff ok\n",
                "caf" + replacement + " " + replacement + " ok"},
        LogCase{"startsInTheMiddleOfACharacter", "\xa9t\xc3\xa9\n",
                replacement + "t" + QString::fromUtf8("é")},
        LogCase{"exactlyTheLimit", QByteArray(200, 'x'), QString(200, u'x')},
        LogCase{"overTheLimit", "a\n" + QByteArray(300, 'x'), QString(199, u'x') + u'…'},
        LogCase{"overTheLimitInFourByteCharacters", QByteArray("\xf0\x9f\x98\x80").repeated(250),
                QString::fromUtf8(QByteArray("\xf0\x9f\x98\x80").repeated(199)) + u'…'}),
    [](const testing::TestParamInfo<LogCase> &testCase) {
        // Becomes part of the test's name, so each name has to be unique and made of letters,
        // digits and underscores only.
        return std::string(testCase.param.name);
    });

TEST(LastLogLines, AWholeTailOfNothingButLineEndsAndControlsEndsEmpty)
{
    // 64 KiB in which no line has anything to show, so the search has to run through the whole
    // tail and still come back empty.
    EXPECT_EQ(lastLogLine(QByteArray("\x01\n").repeated(32 * 1024)), QString());
    EXPECT_EQ(lastLogLine("x", 0), QString());
    // At a limit of one, the ellipsis takes the only place and no text remains.
    EXPECT_EQ(lastLogLine("xy", 1), QString(u'…'));
}

// A line read from outside carries at most a few combining marks per character, so a tower of
// them cannot draw over the lines around its label; ordinary accents stay as they are.
TEST(ShownLines, BoundTheCombiningMarksOfEachCharacter)
{
    const QString acute(QChar(0x0301));
    const QString tower = QString(200, QChar(0x0301));
    // A combining mark outside the basic plane: U+1D167, a musical tremolo.
    const QString wideMark = QString::fromUcs4(U"\U0001D167", 1);
    // Marks at the very start, with no letter before them, are bounded too. The last row stays
    // whole because its accented letter is a single code point, not a letter with marks.
    struct Case
    {
        QString text;
        QString bounded;
    };
    for (const Case &c : {
             Case{"a" + tower + "b", "a" + acute.repeated(shownMarksPerCharacter) + "b"},
             Case{"e" + acute + "e" + acute + acute, "e" + acute + "e" + acute + acute},
             Case{tower, acute.repeated(shownMarksPerCharacter)},
             Case{"x" + wideMark.repeated(50), "x" + wideMark.repeated(shownMarksPerCharacter)},
             Case{QString::fromUtf8("Vi\xe1\xbb\x87t"), QString::fromUtf8("Vi\xe1\xbb\x87t")},
         }) {
        EXPECT_EQ(withBoundedMarks(c.text), c.bounded);
    }
    // Where such lines come from: the server's log, a program's name, the launcher's output.
    const QByteArray towerBytes = tower.toUtf8();
    EXPECT_EQ(lastLogLine("ok\nfout" + towerBytes + "\n"),
              "fout" + acute.repeated(shownMarksPerCharacter));
    // Each mark takes two bytes in UTF-8, so 14 bytes are seven whole marks and none is cut in
    // half. This holds only while shownMarksPerCharacter is at most seven; the row with two
    // accents on one letter needs it to be at least two.
    EXPECT_EQ(programName("n" + QString(10, QChar(0x0301)).toUtf8().left(14)),
              "n" + acute.repeated(shownMarksPerCharacter));
    EXPECT_EQ(launcherOutputText("Fout" + towerBytes),
              "Fout" + acute.repeated(shownMarksPerCharacter));
}

// The count starts again at a space: in "ab cdefg" the break comes after "cdef", not after the
// fourth character of the text. A token of exactly one run also gets a break after it, and a run
// of 0 leaves the text alone.
TEST(LogLineBreaks, ALongTokenGetsABreakOpportunityAfterEveryRun)
{
    const QString zeroWidthSpace(QChar(0x200b));
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    struct Row
    {
        QString text;
        qsizetype run;
        QString broken;
    };
    for (const Row &row : {
             Row{"", 4, ""},
             Row{"abc def", 4, "abc def"},
             Row{"abcd", 4, QString("abcd") + zeroWidthSpace},
             Row{"abcdefghij", 4,
                 QString("abcd") + zeroWidthSpace + "efgh" + zeroWidthSpace + "ij"},
             Row{"ab cdefg", 4, QString("ab cdef") + zeroWidthSpace + "g"},
             // A character outside the first plane counts once and is never split.
             Row{"abc" + emoji + "d", 4, "abc" + emoji + zeroWidthSpace + "d"},
             Row{"abcdef", 0, "abcdef"},
         })
        EXPECT_EQ(withBreakOpportunities(row.text, row.run), row.broken) << qPrintable(row.text);
}

// One unexpected stop, seconds after the first, and the wait it gives (or nothing: given up).
struct Stop
{
    std::chrono::milliseconds at;
    std::optional<std::chrono::milliseconds> wait;
};

struct RestartCase
{
    const char *name;
    QList<Stop> stops;
};

class RestartSequences : public testing::TestWithParam<RestartCase>
{
};

// The moments are handed in as offsets from one start, so ten minutes pass without waiting. All
// stops of a case go to the same history.
TEST_P(RestartSequences, WaitLongerEachTimeAndGiveUpAtTheFourthWithinTenMinutes)
{
    RestartHistory history;
    const RestartHistory::Clock::time_point start = RestartHistory::Clock::now();
    for (const Stop &stop : GetParam().stops)
        EXPECT_EQ(history.unexpectedStop(start + stop.at, RestartTimings{}), stop.wait)
            << "stop at " << stop.at.count() << " ms";
}

// The window's edge is exact. At 10min the stop at 0 is ten minutes old and drops out, so two
// earlier ones remain and the wait is the third, 30s; a millisecond earlier it still counts and
// the server is given up on. Giving up clears the count: the stop at 2min waits 1s again although
// four others lie within ten minutes.
INSTANTIATE_TEST_SUITE_P(
    Defaults, RestartSequences,
    testing::Values(
        RestartCase{"oneStop", {{0ms, 1s}}},
        RestartCase{"fourInARow", {{0ms, 1s}, {5s, 5s}, {15s, 30s}, {50s, std::nullopt}}},
        RestartCase{"afterGivingUpTheCountStartsAnew",
                    {{0ms, 1s}, {5s, 5s}, {15s, 30s}, {50s, std::nullopt}, {2min, 1s}, {3min, 5s}}},
        RestartCase{"fourWithinJustUnderTenMinutes",
                    {{0ms, 1s}, {3min, 5s}, {6min, 30s}, {10min - 1ms, std::nullopt}}},
        RestartCase{"aStopTenMinutesOldNoLongerCounts",
                    {{0ms, 1s}, {3min, 5s}, {6min, 30s}, {10min, 30s}, {10min + 1s, std::nullopt}}},
        // A server that ran ten minutes after its last start has nothing counted.
        RestartCase{"tenMinutesOfRunningStartAnew",
                    {{0ms, 1s},
                     {1min, 5s},
                     {1min + 5s, 30s},
                     {11min + 35s, 1s},
                     {12min, 5s},
                     {12min + 10s, 30s}}},
        RestartCase{"stopsFarApart", {{0ms, 1s}, {11min, 1s}, {22min, 1s}, {33min, 1s}}}),
    [](const testing::TestParamInfo<RestartCase> &testCase) {
        return std::string(testCase.param.name);
    });

TEST(RestartSequences, TheTimingsAreTheCallers)
{
    RestartHistory history;
    // Three waits and a window of two seconds. At 2500ms the first stop is 2.5s old and gone, the
    // second is 1.5s old and counts, so this is the second in the window and gets 200ms.
    const RestartTimings quick{{100ms, 200ms, 300ms}, 2s};
    const RestartHistory::Clock::time_point start = RestartHistory::Clock::now();
    EXPECT_EQ(history.unexpectedStop(start, quick), 100ms);
    EXPECT_EQ(history.unexpectedStop(start + 1s, quick), 200ms);
    EXPECT_EQ(history.unexpectedStop(start + 2500ms, quick), 200ms)
        << "the first is out of the window";
    EXPECT_EQ(history.counted(), 2);
    // Without this the stop half a second earlier would still count, and the next wait would be
    // 200ms instead of the first one.
    history.forget();
    EXPECT_EQ(history.unexpectedStop(start + 3s, quick), 100ms);
}

} // namespace
