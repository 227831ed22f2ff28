// The texts of /proc read into process and socket facts, the identity rule, and the choice of
// another port: all decided from plain values.
#include "core/network/PortChoice.h"
#include "core/supervision/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <set>

using namespace velkora;

namespace {

// Turns a row's name into the std::string GoogleTest asks for. The generic lambdas below share it,
// so one form serves every case type that has a name member.
std::string caseName(const char *name)
{
    return name;
}

// Bytes with their NULs, from a literal.
template <std::size_t N> QByteArray bytes(const char (&text)[N])
{
    // N counts the NUL the compiler adds at the end of a literal, so N - 1 drops that one and
    // keeps those written inside. Building the array from a plain pointer would stop at the first
    // NUL: "PATH=/bin\0A=" would shrink to "PATH=/bin".
    return QByteArray(text, qsizetype(N - 1));
}

// ---- /proc/<pid>/stat ----

struct StatCase
{
    // An empty state means that the text must be refused as a whole; the start time of such a row
    // is then not looked at and can keep its default.
    const char *name;
    QByteArray text;
    std::optional<char> state;
    quint64 start = 0;
};

class StatTexts : public testing::TestWithParam<StatCase>
{
};

TEST_P(StatTexts, GiveTheStateAndTheStartTimeOrNothing)
{
    const StatCase &c = GetParam();
    const std::optional<ProcessStat> stat = parseProcessStat(c.text);
    // Comparing presence first, with ASSERT, ends the test on a mismatch. Inside the branch below
    // both optionals therefore hold a value and can be dereferenced.
    ASSERT_EQ(stat.has_value(), c.state.has_value());
    if (stat) {
        EXPECT_EQ(stat->state, *c.state);
        EXPECT_EQ(stat->startTime, c.start);
    }
}

// Fields 4 to 21 after the name, then the start time (field 22) and the rest of a real line.
const QByteArray middle = "20812 20812 12739 0 -1 4194304 98 0 0 0 0 0 0 0 20 0 1 0 ";
// Begins with a space so that a row can put its start time directly between the two pieces: middle
// + "99" + tail gives field 22 the value 99.
const QByteArray tail = " 3133440 412 18446744073709551615 94515754385408 0 0 17 1 0 0\n";

// A program chooses its own name, which may hold spaces and parentheses, so the name ends at the
// last closing one. In "4242 (evil) R 1 2 (x) S ..." the state is S, not the R that follows the
// first. The start time may be the last thing in the text, as in the "stopped" row.
// 99999999999999999999 is above 18446744073709551615, the largest 64-bit value, and is refused
// instead of being cut down.
INSTANTIATE_TEST_SUITE_P(
    ProcessIdentity, StatTexts,
    testing::Values(
        StatCase{"plain", "20817 (cat) R " + middle + "150646" + tail, 'R', 150646},
        StatCase{"nameWithSpacesAndParentheses", "4242 (evil) R 1 2 (x) S " + middle + "99" + tail,
                 'S', 99},
        StatCase{"nameThatLooksLikeFields", "4242 () Z 0 0 0) T " + middle + "7" + tail, 'T', 7},
        StatCase{"zombie", "31 (node) Z " + middle + "12" + tail, 'Z', 12},
        StatCase{"stopped", "31 (node) T " + middle + "12", 'T', 12},
        StatCase{"empty", "", std::nullopt},
        StatCase{"noParentheses", "31 node R " + middle + "12" + tail, std::nullopt},
        StatCase{"pidNotANumber", "x1 (node) R " + middle + "12" + tail, std::nullopt},
        StatCase{"tooFewFields", "31 (node) R 1 2 3", std::nullopt},
        StatCase{"startNotANumber", "31 (node) R " + middle + "12a" + tail, std::nullopt},
        StatCase{"startNegative", "31 (node) R " + middle + "-12" + tail, std::nullopt},
        StatCase{"startOverflows", "31 (node) R " + middle + "99999999999999999999" + tail,
                 std::nullopt},
        StatCase{"stateOfTwoLetters", "31 (node) RS " + middle + "12" + tail, std::nullopt},
        StatCase{"cutBeforeTheName", "31 (nod", std::nullopt}),
    [](const auto &testCase) { return caseName(testCase.param.name); });

TEST(ProcessIdentity, UsersComeFromTheUidLine)
{
    // The Uid line lists the real user first and the effective one second. They differ here, 1000
    // and 1001, so that reading them in the wrong order fails.
    const std::optional<ProcessUsers> users =
        parseProcessUsers("Name:\tnode\nUmask:\t0022\nUid:\t1000\t1001\t1000\t1000\nGid:\t5\n");
    ASSERT_TRUE(users);
    EXPECT_EQ(users->real, 1000u);
    EXPECT_EQ(users->effective, 1001u);
    // The broken texts are empty, without a Uid line, with a single number, with a letter for a
    // number, with 4294967296, which is one more than 32 bits can hold, and with a Gid line only.
    // Zeros in the Gid line must not be taken for the user, as that would read as root.
    for (const QByteArray &broken :
         {QByteArray(), QByteArray("Name:\tnode\n"), QByteArray("Uid:\t1000\n"),
          QByteArray("Uid:\tx\t1000\t0\t0\n"), QByteArray("Uid:\t4294967296\t0\t0\t0\n"),
          QByteArray("Gid:\t0\t0\t0\t0\n")})
        EXPECT_FALSE(parseProcessUsers(broken)) << broken.constData();
}

// ---- /proc/net/tcp and tcp6 ----

struct SocketCase
{
    const char *name;
    QByteArray line;
    // Chooses the table the line is read as, tcp or tcp6. The address lengths differ, so the row
    // that reads a tcp6 line as IPv4 expects nothing.
    bool ipv6;
    std::optional<SocketEntry> entry;
};

class SocketLines : public testing::TestWithParam<SocketCase>
{
};

TEST_P(SocketLines, ParseWholeOrNotAtAll)
{
    const SocketCase &c = GetParam();
    // Compares the whole optional, so a refused line must give nothing at all and not an entry
    // with some members filled.
    EXPECT_EQ(parseSocketLine(c.line, c.ipv6), c.entry);
}

// A remote address left out is the family's wildcard, as a listener has it.
SocketEntry entry(QByteArray address, quint16 port, int state, quint32 uid, quint64 inode,
                  std::optional<QByteArray> remote = std::nullopt, quint16 remotePort = 0)
{
    // As long as the given address: four zero bytes for IPv4, sixteen for IPv6.
    const QByteArray wildcard(address.size(), '\0');
    return SocketEntry{address, port, state, uid, inode, remote.value_or(wildcard), remotePort};
}

// The length is given because the address contains zero bytes; without it the array would end
// after 0x7f.
const QByteArray loopback("\x7f\x00\x00\x01", 4);
const QByteArray mappedLoopback = QByteArray(10, '\0') + "\xff\xff" + loopback;

// On a little-endian machine the kernel prints each 32-bit word of an address with its bytes
// reversed, so 0100007F means 7F 00 00 01, or 127.0.0.1. In the mapped row the word FFFF0000
// becomes 00 00 FF FF in the same way. Ports are plain hexadecimal: 0C8A is 12 * 256 + 138 = 3210.
// The user and the inode are decimal.
INSTANTIATE_TEST_SUITE_P(
    ProcessIdentity, SocketLines,
    testing::Values(
        SocketCase{"listenerOnLoopback",
                   "   0: 0100007F:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 "
                   "00000000  1000        0 41234 1 00000000fa1bc7dc 100 0 0 10 0",
                   false, entry(loopback, 3210, 0x0A, 1000, 41234)},
        SocketCase{"connectedSocket",
                   "   1: 0100007F:B11D 0100007F:CBB6 06 00000000:00000000 03:0000003B "
                   "00000000     0        0 0 3 00000000d20919df",
                   false, entry(loopback, 0xB11D, 0x06, 0, 0, loopback, 0xCBB6)},
        SocketCase{"ipv6Wildcard",
                   "   0: 00000000000000000000000000000000:0C8B "
                   "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
                   "00000000    65534        0 777 1 0000000000000000 100 0 0 10 0",
                   true, entry(QByteArray(16, '\0'), 3211, 0x0A, 65534, 777)},
        SocketCase{"ipv4MappedLoopback",
                   "   2: 0000000000000000FFFF00000100007F:0C8A "
                   "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
                   "00000000  1000        0 9 1 0000000000000000 100 0 0 10 0",
                   true, entry(mappedLoopback, 3210, 0x0A, 1000, 9)},
        SocketCase{"header",
                   "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                   "retrnsmt   uid  timeout inode",
                   false, std::nullopt},
        SocketCase{"portNotANumber",
                   "   0: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 "
                   "00000000  1000        0 41234 1",
                   false, std::nullopt},
        SocketCase{"portTooLong",
                   "   0: 0100007F:10C8A 00000000:0000 0A 00000000:00000000 00:00000000 "
                   "00000000  1000        0 41234 1",
                   false, std::nullopt},
        SocketCase{"uidNotANumber",
                   "   0: 0100007F:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 "
                   "00000000  root        0 41234 1",
                   false, std::nullopt},
        SocketCase{"inodeNotANumber",
                   "   0: 0100007F:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 "
                   "00000000  1000        0 4x 1",
                   false, std::nullopt},
        SocketCase{"ipv6LineReadAsIpv4",
                   "   0: 00000000000000000000000000000000:0C8B "
                   "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
                   "00000000    1000        0 777 1",
                   false, std::nullopt},
        SocketCase{"cutShort", "   0: 0100007F:0C8A 00000000:0000 0A", false, std::nullopt},
        SocketCase{"empty", "", false, std::nullopt},
        SocketCase{"noSlotNumber",
                   "0100007F:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 "
                   "0 41234 1",
                   false, std::nullopt}),
    [](const auto &testCase) { return caseName(testCase.param.name); });

TEST(ProcessIdentity, ATableKeepsTheLinesThatParseAndSkipsTheRest)
{
    // A heading, a good line, a broken line and a good line without a newline at its end. The last
    // must still be read, and the broken one must not stop the reading.
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
        "   0: 0100007F:0C8A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 5 1\n"
        "   1: garbage\n"
        "   2: 00000000:0C8B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0 0 6 1";
    const QList<SocketEntry> entries = parseSocketTable(table, false);
    // An ASSERT, because the entries are indexed next and a shorter list would be read past its
    // end.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].inode, 5u);
    EXPECT_EQ(entries[1].port, 3211);
    EXPECT_EQ(entries[1].address, QByteArray(4, '\0'));

    // Only one port's sockets: a line that names it as the remote port is not one of them.
    const QByteArray more =
        table + "\n   3: 0100007F:1F90 0100007F:0C8B 01 00000000:00000000 00:00000000 00000000"
                "  0 0 7 1\n   4: 0100007F:0c8b 00000000:0000 0A 00000000:00000000 00:00000000"
                " 00000000  0 0 8 1\n";
    const QList<SocketEntry> onPort = parseSocketTable(more, false, 3211);
    ASSERT_EQ(onPort.size(), 2);
    EXPECT_EQ(onPort[0].inode, 6u);
    EXPECT_EQ(onPort[1].inode, 8u);
    EXPECT_TRUE(parseSocketTable(more, false, 3212).isEmpty());

    // The filter reads a line as the parser does: hex digits of either case, any blank first.
    const QByteArray odd = "\f  5: 0100007F:0c8B 00000000:0000 0A 00000000:00000000 00:00000000"
                           " 00000000  0 0 9 1\n";
    // Makes sure that the unfiltered reading finds the line; otherwise the comparison below would
    // also hold for two empty lists.
    ASSERT_EQ(parseSocketTable(odd, false).size(), 1);
    EXPECT_EQ(parseSocketTable(odd, false, 3211), parseSocketTable(odd, false));
}

TEST(ProcessIdentity, WhichListenersTakeConnectionsTo127001)
{
    // Port, user and inode are fixed, so the answers below depend on the address alone.
    const auto at = [](QByteArray address) { return entry(address, 3211, tcpListen, 0, 1); };
    EXPECT_TRUE(listenerCovers(at(loopback), loopback));
    EXPECT_TRUE(listenerCovers(at(QByteArray(4, '\0')), loopback));
    EXPECT_TRUE(listenerCovers(at(QByteArray(16, '\0')), loopback));
    EXPECT_TRUE(listenerCovers(at(mappedLoopback), loopback));
    EXPECT_FALSE(listenerCovers(at(QByteArray("\x7f\x00\x00\x02", 4)), loopback));
    EXPECT_FALSE(listenerCovers(at(QByteArray("\xc0\xa8\x01\x14", 4)), loopback));
    EXPECT_FALSE(listenerCovers(at(QByteArray(15, '\0') + '\1'), loopback)); // ::1
    // An address without bytes must not pass for a wildcard, though it contains no byte other than
    // zero.
    EXPECT_FALSE(listenerCovers(at(QByteArray()), loopback));
}

TEST(ProcessIdentity, DescriptorEnvironmentAndCommandTexts)
{
    // The number counts only in the complete form "socket:[digits]". Another kind of descriptor,
    // an empty number, a sign, a letter or a missing bracket gives nothing.
    EXPECT_EQ(socketInode("socket:[41234]"), 41234u);
    for (const char *other : {"pipe:[41234]", "socket:[]", "socket:[12a]", "socket:[12",
                              "/dev/null", "socket:[-1]", ""})
        EXPECT_FALSE(socketInode(other)) << other;

    // VELKORA_DATA_DIRX comes before the variable that is asked for, so a search that compares
    // only the beginning of a name would return "no". The last variable has neither a value nor a
    // closing NUL.
    const QByteArray environment =
        bytes("PATH=/bin\0VELKORA_DATA_DIRX=no\0VELKORA_DATA_DIR=/d/x\0A=");
    EXPECT_EQ(environmentValue(environment, "VELKORA_DATA_DIR"), QByteArray("/d/x"));
    // A variable that is set to nothing gives an empty value, which differs from the missing
    // result expected for a variable that is not there.
    EXPECT_EQ(environmentValue(environment, "A"), QByteArray());
    EXPECT_FALSE(environmentValue(environment, "PAT"));
    EXPECT_FALSE(environmentValue(QByteArray(), "PATH"));

    // The NUL before 3210 is written \000 because an octal escape takes up to three digits: \03210
    // would be read as \032 followed by "10". The closing NUL ends the last argument and must not
    // add an empty fifth one.
    const QByteArray command = bytes("/usr/bin/node\0/opt/v/server.mjs\0--port\0003210\0");
    EXPECT_EQ(commandArguments(command),
              (QList<QByteArray>{"/usr/bin/node", "/opt/v/server.mjs", "--port", "3210"}));
    EXPECT_TRUE(runsServerEntry(commandArguments(command), "/opt/v/server.mjs"));
    // Options between the program and the script are passed over, and /opt/v/./server.mjs counts
    // as the same path as /opt/v/server.mjs.
    EXPECT_TRUE(
        runsServerEntry({"node", "--no-warnings", "/opt/v/./server.mjs"}, "/opt/v/server.mjs"));
    // The same file name in another directory is another server, so the whole path counts.
    EXPECT_FALSE(runsServerEntry({"node", "/other/server.mjs"}, "/opt/v/server.mjs"));
    // The path occurs among the arguments, but only as something handed to another module. Finding
    // it anywhere on the command line is therefore not enough.
    EXPECT_FALSE(runsServerEntry({"python3", "-m", "http.server", "/opt/v/server.mjs"},
                                 "/opt/v/server.mjs"));
    // The first argument is the program itself, so the entry in that place does not count as a
    // script being run.
    EXPECT_FALSE(runsServerEntry({"/opt/v/server.mjs"}, "/opt/v/server.mjs"));
    // With no entry path known, no process matches.
    EXPECT_FALSE(runsServerEntry({"node", "/opt/v/server.mjs"}, ""));
}

TEST(ProcessIdentity, ProgramNamesArePlainShortText)
{
    EXPECT_EQ(programName("python3\n"), "python3");
    // The control characters 0x01 and 0x1b are dropped, while the printable rest of the escape
    // sequence, "[31m", stays as ordinary text.
    EXPECT_EQ(programName("a\x01\x1b[31mb\n"), "a[31mb");
    EXPECT_EQ(programName("<b>x</b>"), "<b>x</b>"); // shown as plain text, never as markup
    EXPECT_EQ(programName("\xff\xfe"), "");
    EXPECT_EQ(programName(""), "");
    // Long names are cut to 64 characters: 200 go in and 64 come out.
    EXPECT_EQ(programName(QByteArray(200, 'n')).size(), 64);
}

// The kernel keeps 15 bytes of a name and may cut a character in two: the valid part is shown.
// A name invalid anywhere but at its cut end stays no name at all.
TEST(ProcessIdentity, ProgramNamesCutInsideACharacterKeepTheirValidPart)
{
    struct Case
    {
        // Raw bytes as the kernel gives them, so they may end in the middle of a UTF-8 character,
        // with or without a newline after them.
        QByteArray comm;
        QString shown;
    };
    const QByteArray e = "\xc3\xa9";             // é, two bytes
    const QByteArray euro = "\xe2\x82\xac";      // €, three bytes
    const QByteArray smile = "\xf0\x9f\x98\x80"; // 😀, four bytes
    // The first four rows lose one, two, three and one byte of an unfinished last character and
    // keep the text before it. The next two end in a complete character and keep it. In the row
    // with 0xff the literal is split before the b, because "\xffb" would be read as one escape. A
    // lone first byte has no valid part, so its name is empty.
    for (const Case &c : {
             Case{"caf" + e + "-serveur-d" + e.left(1) + "\n", "caf\u00e9-serveur-d"},
             Case{"prijs-" + euro + "-" + euro.left(2) + "\n", "prijs-\u20ac-"},
             Case{"lach-" + smile.left(3) + "\n", "lach-"},
             Case{"lach-" + smile.left(1), "lach-"},
             Case{"caf" + e + "\n", "caf\u00e9"},
             Case{"lach-" + smile + "\n", QString::fromUtf8("lach-" + smile)},
             // Not a cut character: a stray continuation byte, an invalid byte inside.
             Case{"abc\x80\n", ""},
             Case{"a\xff"
                  "b" +
                      e.left(1) + "\n",
                  ""},
             Case{e.left(1), ""},
         }) {
        // The input is printed in hexadecimal on failure, since it may not be valid text.
        EXPECT_EQ(programName(c.comm), c.shown) << c.comm.toHex().constData();
    }
}

// ---- the identity rule ----

struct IdentityCase
{
    const char *name;
    ServerProcessFacts facts;
    // Empty when the file has no start time; the rule then rests on the user and the state alone.
    std::optional<QString> recordedStart;
    bool ours;
};

class IdentityRule : public testing::TestWithParam<IdentityCase>
{
};

TEST_P(IdentityRule, ProcessOfThisUserStartedWhenTheFileSays)
{
    const IdentityCase &c = GetParam();
    // 1000 stands for the user who runs the program, so a row with 65534 as its real user belongs
    // to someone else.
    EXPECT_EQ(processIsOurs(c.facts, c.recordedStart, 1000), c.ours);
}

// Builds facts in which both parts are known. The rows that lack one part write the structure out
// themselves, with an empty optional in its place.
ServerProcessFacts facts(char state, quint64 start, quint32 real, quint32 effective)
{
    return ServerProcessFacts{ProcessStat{state, start}, ProcessUsers{real, effective}};
}

// A process number can be given to a new process, so a recorded start time that differs, 150647
// against 150646, means another process. The recorded text must be the plain digits: a date, a
// leading plus sign or a digit from another script is refused. A stopped process still exists and
// counts, a zombie does not. Unknown facts count as not ours.
INSTANTIATE_TEST_SUITE_P(
    ProcessIdentity, IdentityRule,
    testing::Values(
        IdentityCase{"oursWithItsStart", facts('S', 150646, 1000, 1000), "150646", true},
        IdentityCase{"oursWithoutARecordedStart", facts('S', 150646, 1000, 1000), std::nullopt,
                     true},
        IdentityCase{"stoppedIsStillAlive", facts('T', 5, 1000, 1000), "5", true},
        IdentityCase{"anotherStart", facts('S', 150646, 1000, 1000), "150647", false},
        IdentityCase{"startAsADate", facts('S', 150646, 1000, 1000), "Fri Dec 18 06:32:18 2026",
                     false},
        IdentityCase{"startWithASign", facts('S', 150646, 1000, 1000), "+150646", false},
        IdentityCase{"startNotAscii", facts('S', 1, 1000, 1000), QString::fromUtf8("١"), false},
        IdentityCase{"anotherUser", facts('S', 1, 65534, 65534), std::nullopt, false},
        IdentityCase{"onlyTheEffectiveUserIsOurs", facts('S', 1, 65534, 1000), std::nullopt, false},
        IdentityCase{"zombie", facts('Z', 1, 1000, 1000), std::nullopt, false},
        IdentityCase{"noStat", ServerProcessFacts{std::nullopt, ProcessUsers{1000, 1000}},
                     std::nullopt, false},
        IdentityCase{"noUsers", ServerProcessFacts{ProcessStat{'S', 1}, std::nullopt}, std::nullopt,
                     false}),
    [](const auto &testCase) { return caseName(testCase.param.name); });

TEST(ProcessIdentity, TheAdminListenerMustBeOursAndThere)
{
    // Makes a listener whose address, port, user and state can vary; the inode plays no part in
    // these cases.
    const auto listener = [](QByteArray address, quint16 port, quint32 uid, int state = tcpListen) {
        return entry(address, port, state, uid, 1);
    };
    const QByteArray any(4, '\0');
    EXPECT_TRUE(adminListenerIsOurs({listener(loopback, 3211, 1000)}, 3211, 1000));
    // Another user's listener on 3212 does not matter when the question is about 3211.
    EXPECT_TRUE(adminListenerIsOurs(
        {listener(loopback, 3211, 1000), listener(loopback, 3212, 65534)}, 3211, 1000));
    // No listener at all is a refusal, so an empty table never counts as proof that the port is
    // ours.
    EXPECT_FALSE(adminListenerIsOurs({}, 3211, 1000));
    EXPECT_FALSE(adminListenerIsOurs({listener(loopback, 3211, 65534)}, 3211, 1000));
    // Another user's wildcard listener beside ours may be the one that answers.
    EXPECT_FALSE(adminListenerIsOurs(
        {listener(loopback, 3211, 1000), listener(QByteArray(16, '\0'), 3211, 65534)}, 3211, 1000));
    // State 0x01 is an established connection and not a listener, so it proves nothing, although
    // port and user are right.
    EXPECT_FALSE(adminListenerIsOurs({listener(any, 3211, 1000, 0x01)}, 3211, 1000));
    EXPECT_FALSE(
        adminListenerIsOurs({listener(QByteArray("\x0a\0\0\x07", 4), 3211, 1000)}, 3211, 1000));
}

// ---- another port ----

TEST(PortChoice, TheBrowsersBlockedPortsAndNoOthers)
{
    // Written out in full, separate from the list under test, so that a port added or lost there
    // shows up here.
    const std::set<int> blocked{
        1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
        42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
        111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
        465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
        587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190,
        5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
    // An int on purpose: a 16-bit counter would wrap from 65535 to 0 and the loop would not end.
    for (int port = 0; port <= 65535; ++port)
        EXPECT_EQ(isBrowserBlockedPort(port), blocked.count(port) == 1) << port;
}

struct NextPortCase
{
    const char *name;
    // The port that is in use; the search looks above it.
    int taken;
    // The program's second port, which must not be offered even though nothing may be listening on
    // it yet.
    int other;
    std::set<int> alsoTaken;
    std::optional<quint16> offered;
};

class NextPorts : public testing::TestWithParam<NextPortCase>
{
};

TEST_P(NextPorts, AboveTheTakenOneFreeValidAndNotBlocked)
{
    const NextPortCase &c = GetParam();
    // Keeps each port the search asks about, so that the candidates it tried are checked below
    // along with the one it offers.
    QList<int> asked;
    const auto isFree = [&](quint16 port) {
        asked << port;
        return c.alsoTaken.count(port) == 0;
    };
    EXPECT_EQ(nextFreePort(c.taken, c.other, isFree), c.offered);
    // Blocked ports and the other port must be skipped before isFree is called, not after: asking
    // about them would already fail here.
    for (const int port : asked) {
        EXPECT_FALSE(isBrowserBlockedPort(port)) << port;
        EXPECT_NE(port, c.other);
        EXPECT_GT(port, c.taken);
        EXPECT_GE(port, 1024);
    }
}

// In "pastTheIrcPortsAndTakenOnes" the search starts above 6664, skips 6665 to 6669 as blocked,
// 6670 as the other port and 6671 as taken, and offers 6672. From 80 it goes up to 1024, the
// lowest port allowed, which is the other port, so it offers 1025. Above 65535 there is nothing,
// and the search ends without wrapping round.
INSTANTIATE_TEST_SUITE_P(
    PortChoice, NextPorts,
    testing::Values(NextPortCase{"theNextOne", 3210, 3211, {}, 3212},
                    NextPortCase{"pastTakenOnes", 3210, 3211, {3212, 3213}, 3214},
                    NextPortCase{"pastTheOtherPort", 3211, 3212, {}, 3213},
                    NextPortCase{"pastX11", 5999, 3211, {}, 6001},
                    NextPortCase{"pastTheIrcPorts", 6664, 3211, {}, 6670},
                    NextPortCase{"pastTheIrcPortsAndTakenOnes", 6664, 6670, {6671}, 6672},
                    NextPortCase{"pastAmanda", 10079, 3211, {}, 10081},
                    NextPortCase{"pastSieve", 4189, 3211, {}, 4191},
                    NextPortCase{"fromBelowTheRange", 80, 1024, {}, 1025},
                    NextPortCase{"noneAboveTheLast", 65535, 3211, {}, std::nullopt},
                    NextPortCase{"onlyTheOtherAbove", 65534, 65535, {}, std::nullopt}),
    [](const auto &testCase) { return caseName(testCase.param.name); });

TEST(PortChoice, GivesUpAfterItsAttempts)
{
    // No port is ever free here, so only the limit of 50 can end the search. The ports just above
    // 20000 are neither blocked nor equal to 3211, so exactly 50 questions are expected.
    int asked = 0;
    EXPECT_FALSE(nextFreePort(
        20000, 3211,
        [&](quint16) {
            ++asked;
            return false;
        },
        50));
    EXPECT_EQ(asked, 50);
}

// The marks enclose the whole sentence in the expected texts below, so a sentence that skipped the
// translator would fail.
QString marked(const QString &text)
{
    return QStringLiteral("‹") + text + QStringLiteral("›");
}

TEST(PortChoice, TheLineNamesThePortAndItsHolderWhereKnown)
{
    EXPECT_EQ(portTakenText(3210, PortHolder{4242, "python3"}, marked),
              "‹Poort 3210 is in gebruik door python3 (pid 4242).›");
    EXPECT_EQ(portTakenText(3210, std::nullopt, marked),
              "‹Poort 3210 is in gebruik door een ander programma.›");
    // Without a program name the line falls back on the general wording and leaves out the process
    // number too.
    EXPECT_EQ(portTakenText(3211, PortHolder{4242, ""}, marked),
              "‹Poort 3211 is in gebruik door een ander programma.›");
    // Another Velkora's server is named as such, not by its program.
    EXPECT_EQ(portTakenText(3210, PortHolder{4242, "node", true}, marked),
              "‹Poort 3210 is in gebruik door een andere Velkora-server (pid 4242).›");
    // A name that looks like a placeholder stays as it is.
    EXPECT_EQ(portTakenText(3210, PortHolder{7, "%3%1"}, marked),
              "‹Poort 3210 is in gebruik door %3%1 (pid 7).›");
}

} // namespace
