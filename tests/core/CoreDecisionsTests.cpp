// Decisions made from plain values: locations, the health verdict, ports, launcher output, the
// instance socket's input.
#include "core/CommandLine.h"
#include "core/JsonValues.h"
#include "core/ShowRequest.h"
#include "core/localisation/Message.h"
#include "core/locations/Locations.h"
#include "core/network/ServerConfiguration.h"
#include "core/supervision/HealthCheck.h"
#include "core/supervision/LauncherOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velkora;

namespace {

// One layout on disk and the outcome expected of it. The two expected fields hold labels instead
// of paths, because the real paths lie in a temporary folder that exists only once the test body
// runs; the body turns each label into a path.
struct LocationCase
{
    const char *name;
    bool markerInResources;
    bool markerBesideProgram;
    // An absent value and an empty text differ: std::nullopt means no override was given, while ""
    // is an override that resolves to the current folder.
    std::optional<QString> override;
    const char *expectedRoot; // "resources" or "program"
    const char *expectedData; // "override", "runtime" or "support"
};

class LocationsTable : public testing::TestWithParam<LocationCase>
{
};

// Builds the layout of one row in a fresh temporary folder, resolves the root, then feeds that
// root to the data directory's resolver, so the second result depends on the first as well as on
// the row.
TEST_P(LocationsTable, RootAndDataDirectory)
{
    const LocationCase &c = GetParam();
    QTemporaryDir top;
    const QString program = top.filePath("program");
    const QString resources = top.filePath("resources");
    const QString support = top.filePath("support");
    QDir().mkpath(program);
    // This folder is made for all rows, marker or not. The "development" row therefore shows that
    // the folder alone does not win: without bundle.json inside it, the root is the program's
    // folder.
    QDir().mkpath(resources + "/Velkora");
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. The marker has no content, so its presence alone must decide.
    if (c.markerInResources)
        QFile(resources + "/Velkora/bundle.json").open(QIODevice::WriteOnly);
    if (c.markerBesideProgram)
        QFile(program + "/bundle.json").open(QIODevice::WriteOnly);

    const QString root = Locations::resolveRoot(resources, program);
    const QString expectedRoot =
        QString(c.expectedRoot) == "resources" ? resources + "/Velkora" : program;
    EXPECT_EQ(root, expectedRoot);

    const QString current = top.filePath("current");
    // Neither the support folder nor the current folder has been created at this point, so the
    // resolver has to work out its answer from paths that do not exist yet.
    const QString data = Locations::resolveDataDirectory(root, c.override, support, current);
    QString expectedData;
    // A relative override counts from the folder passed in as current, not from the process's
    // working directory: "data/here" is expected as current/data/here, and "" as current itself.
    // cleanPath gives the expected text its normal form, since the comparison below is between
    // plain strings.
    if (QString(c.expectedData) == "override")
        expectedData = QDir::cleanPath(QDir(current).absoluteFilePath(*c.override));
    else if (QString(c.expectedData) == "runtime")
        expectedData = root + "/runtime";
    else
        expectedData = support + "/Velkora";
    EXPECT_EQ(data, expectedData);
    // The equality above would also hold if both sides were relative, so absoluteness is checked
    // on its own.
    EXPECT_TRUE(QDir::isAbsolutePath(data));
}

// The marker acts twice: in the resources it decides the root, and inside the chosen root it moves
// the data from runtime to the support folder. With "developmentWithMarkerBesideProgram" the
// resources hold no marker, so the root is program; program/bundle.json then makes the data
// directory support/Velkora. An override beats both choices for the data but leaves the root as it
// was.
INSTANTIATE_TEST_SUITE_P(
    Locations, LocationsTable,
    testing::Values(LocationCase{"installed", true, false, std::nullopt, "resources", "support"},
                    LocationCase{"development", false, false, std::nullopt, "program", "runtime"},
                    LocationCase{"developmentWithMarkerBesideProgram", false, true, std::nullopt,
                                 "program", "support"},
                    LocationCase{"overrideWinsInstalled", true, false, QString("/srv/velkora"),
                                 "resources", "override"},
                    LocationCase{"overrideWinsDevelopment", false, false, QString("/srv/velkora"),
                                 "program", "override"},
                    LocationCase{"emptyOverrideIsTheCurrentFolder", false, false, QString(""),
                                 "program", "override"},
                    LocationCase{"relativeOverrideFromTheCurrentFolder", true, false,
                                 QString("data/here"), "resources", "override"}),
    [](const testing::TestParamInfo<LocationCase> &testCase) {
        // GoogleTest appends this text to the test's name, so the names within one table must be
        // unique, not empty and free of spaces and punctuation. The same holds for the other
        // tables below.
        return std::string(testCase.param.name);
    });

// Asks the same questions before and after the marker appears beside the program. The second
// answer must differ for the data, so a result kept from the first call would fail here. The
// resources folder is never created, which leaves the program's folder as the root both times.
TEST(Locations, MarkerAddedLaterChangesTheDataDirectoryButNotTheRoot)
{
    QTemporaryDir top;
    const QString program = top.filePath("program");
    QDir().mkpath(program);
    const QString root = Locations::resolveRoot(top.filePath("resources"), program);
    const QString support = top.filePath("support");
    EXPECT_EQ(Locations::resolveDataDirectory(root, std::nullopt, support, "/"), root + "/runtime");
    QFile(program + "/bundle.json").open(QIODevice::WriteOnly);
    EXPECT_EQ(Locations::resolveDataDirectory(root, std::nullopt, support, "/"),
              support + "/Velkora");
    EXPECT_EQ(Locations::resolveRoot(top.filePath("resources"), program), root);
}

// The bytes of a file as they might be found on disk, and whether a health request can be built
// from them.
struct TargetCase
{
    const char *name;
    QByteArray file;
    bool usable;
};

class HealthTargetTable : public testing::TestWithParam<TargetCase>
{
};

// A file that cannot be used must give an empty optional, not a target with a default port or pid.
TEST_P(HealthTargetTable, OnlyWholeNumbersMakeARequest)
{
    const std::optional<HealthTarget> target = healthTarget(GetParam().file);
    EXPECT_EQ(target.has_value(), GetParam().usable);
    // Most rows expect no target, and an empty optional must not be dereferenced; the line above
    // has already reported any mismatch.
    if (target) {
        // The host and path come from the code, not from the file: the accepted row holds just a
        // port and a pid.
        EXPECT_EQ(target->url.host(), "127.0.0.1");
        EXPECT_EQ(target->url.path(), "/api/health");
    }
}

// Types are taken strictly: "3211" as text, 3211.5 and true are refused instead of converted, and
// keys must match in case. 70000 lies above the highest port, 65535, and 1e300 fits no integer
// type, so the range has to be checked before any narrowing. The last row nests 100000 arrays,
// which must end in a refusal and not in exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    HealthPoll, HealthTargetTable,
    testing::Values(TargetCase{"complete", R"({"adminPort":3211,"pid":42})", true},
                    TargetCase{"adminPortAsText", R"({"adminPort":"3211","pid":42})", false},
                    TargetCase{"pidAsText", R"({"adminPort":3211,"pid":"42"})", false},
                    TargetCase{"fractionalPort", R"({"adminPort":3211.5,"pid":42})", false},
                    TargetCase{"booleanPid", R"({"adminPort":3211,"pid":true})", false},
                    TargetCase{"missingPid", R"({"adminPort":3211})", false},
                    TargetCase{"keysInOtherCase", R"({"AdminPort":3211,"PID":42})", false},
                    TargetCase{"portTooLarge", R"({"adminPort":70000,"pid":42})", false},
                    TargetCase{"negativePort", R"({"adminPort":-1,"pid":42})", false},
                    TargetCase{"hugeNumber", R"({"adminPort":1e300,"pid":42})", false},
                    TargetCase{"topLevelArray", R"([{"adminPort":3211,"pid":42}])", false},
                    TargetCase{"notJson", "adminPort=3211", false}, TargetCase{"empty", "", false},
                    TargetCase{"deeplyNested", QByteArray(100000, '[') + QByteArray(100000, ']'),
                               false}),
    [](const testing::TestParamInfo<TargetCase> &testCase) {
        return std::string(testCase.param.name);
    });

// The target keeps the parsed file beside the port and pid, so members that the request itself
// does not need, such as production, can still be read from it afterwards.
TEST(HealthPoll, TargetCarriesPortPidAndTheWholeFile)
{
    const auto target =
        healthTarget(R"({"adminPort":4242,"pid":77,"production":{"name":"Zomer"}})");
    // ASSERT ends the test here when there is no target, so the lines below can dereference it.
    ASSERT_TRUE(target);
    EXPECT_EQ(target->url.toString(), "http://127.0.0.1:4242/api/health");
    EXPECT_EQ(target->pid, 77);
    EXPECT_EQ(target->file.value("production").toObject().value("name").toString(), "Zomer");
}

// One answer to a health request. An absent status stands for no HTTP response at all, and running
// and hasAnswer are separate results: a row can have an answer without counting as running.
struct VerdictCase
{
    const char *name;
    std::optional<int> status;
    QByteArray body;
    bool running;
    bool hasAnswer;
};

class HealthVerdictTable : public testing::TestWithParam<VerdictCase>
{
};

TEST_P(HealthVerdictTable, RunningOnlyWhenTheAnswerRepeatsThePid)
{
    const VerdictCase &c = GetParam();
    // 42 is the pid the answer has to repeat; the bodies in the table are written against this
    // number.
    const HealthVerdict verdict = healthVerdict(c.status, c.body, 42);
    EXPECT_EQ(verdict.running, c.running);
    EXPECT_EQ(verdict.answer.has_value(), c.hasAnswer);
}

// A body that is a JSON object counts as an answer whatever its status or pid, as "status500" and
// "otherPid" show. Running asks for more: status 200 exactly, since 204 with the right pid is
// refused, and a pid that is the number 42, not "42" or 42.5. An array or HTML gives neither, even
// with status 200.
INSTANTIATE_TEST_SUITE_P(
    HealthPoll, HealthVerdictTable,
    testing::Values(VerdictCase{"samePid", 200, R"({"pid":42})", true, true},
                    VerdictCase{"otherPid", 200, R"({"pid":43})", false, true},
                    VerdictCase{"pidAsText", 200, R"({"pid":"42"})", false, true},
                    VerdictCase{"pidFractional", 200, R"({"pid":42.5})", false, true},
                    VerdictCase{"emptyObject", 200, "{}", false, true},
                    VerdictCase{"notJson", 200, "<html>ok</html>", false, false},
                    VerdictCase{"array", 200, R"([{"pid":42}])", false, false},
                    VerdictCase{"noBody", 200, "", false, false},
                    VerdictCase{"status500", 500, R"({"pid":42})", false, true},
                    VerdictCase{"status204", 204, R"({"pid":42})", false, true},
                    VerdictCase{"noResponse", std::nullopt, "", false, false}),
    [](const testing::TestParamInfo<VerdictCase> &testCase) {
        return std::string(testCase.param.name);
    });

// Merges the file's details with what the poll returned. The pids differ in the first step, 1 in
// the file and 2 in the answer, and the answer's internet member is used all the same.
TEST(HealthPoll, AnswersInternetReplacesTheFilesWhateverTheVerdict)
{
    const QJsonObject file{{"pid", 1}, {"internet", QJsonObject{{"state", "local"}}}};
    const auto answer = jsonObject(R"({"pid":2,"internet":{"state":"online"}})");
    EXPECT_EQ(connectionAfterPoll(file, answer).value("internet").toObject().value("state"),
              "online");
    const auto noInternet = jsonObject(R"({"pid":1})");
    EXPECT_EQ(connectionAfterPoll(file, noInternet).value("internet").toObject().value("state"),
              "local");
    // An internet member of the wrong type is treated as missing: the text "online" must not
    // displace the file's object, or its state could no longer be read.
    const auto internetNotObject = jsonObject(R"({"pid":1,"internet":"online"})");
    EXPECT_EQ(
        connectionAfterPoll(file, internetNotObject).value("internet").toObject().value("state"),
        "local");
    // Without an answer the whole object comes back unchanged, not just its internet member.
    EXPECT_EQ(connectionAfterPoll(file, std::nullopt), file);
}

// The text is UTF-8, as one row uses digits outside ASCII. The value is 64 bits wide so that the
// rows can reach both limits of the type.
struct PortCase
{
    const char *text;
    std::optional<qint64> value;
};

// Parsing decides only whether the text is a whole number; -1 and 0 pass here and are turned down
// later by validPortPair. One sign and leading zeros are accepted, so "00080" is 80, but spaces,
// exponents and non-ASCII digits are not. 9223372036854775808 is one more than INT64_MAX and must
// give no value instead of wrapping round.
TEST(ServerConfiguration, PortTexts)
{
    const PortCase cases[] = {
        {"3210", 3210},
        {"+4000", 4000},
        {"-1", -1},
        {"0", 0},
        {"00080", 80},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 3210", std::nullopt},
        {"3210 ", std::nullopt},
        {"3.2", std::nullopt},
        {"++1", std::nullopt},
        {"1e3", std::nullopt},
        {"٣٢١٠", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
    };
    // The rows share one test, so the text is printed to tell which of them failed.
    for (const PortCase &c : cases)
        EXPECT_EQ(parsePort(QString::fromUtf8(c.text)), c.value) << c.text;
}

// Both ports must lie from 1024 to 65535, limits included, and they must differ. The failing pairs
// each break one rule, with the other port left valid.
TEST(ServerConfiguration, PortPairs)
{
    EXPECT_TRUE(validPortPair("1024", "65535"));
    EXPECT_TRUE(validPortPair("+4000", "4001"));
    EXPECT_FALSE(validPortPair("1023", "3211"));
    EXPECT_FALSE(validPortPair("3210", "65536"));
    EXPECT_FALSE(validPortPair("0", "3211"));
    EXPECT_FALSE(validPortPair("-1", "3211"));
    EXPECT_FALSE(validPortPair("3210", "3210"));
    // The texts differ but both parse to 3210. The ports have to be compared as numbers; comparing
    // the texts would let this pair through.
    EXPECT_FALSE(validPortPair("3210", "+3210"));
    EXPECT_FALSE(validPortPair("", "3211"));
}

// Reads the written bytes back through the JSON parser, so the test depends on the members and
// their types and not on spacing or order.
TEST(ServerConfiguration, WrittenFileHoldsExactlyThreeMembersAsNumbers)
{
    const auto written = jsonObject(serverConfigurationBytes(4000, 4001, "127.0.0.1"));
    ASSERT_TRUE(written);
    // QJsonObject returns its keys sorted, which is why the expected list is alphabetical.
    // Comparing the complete list also catches a fourth member.
    EXPECT_EQ(written->keys(), QStringList({"adminPort", "host", "port"}));
    // isDouble is Qt's check for any JSON number; a port written as "4000" would fail it.
    EXPECT_TRUE(written->value("port").isDouble());
    EXPECT_EQ(wholeNumber(written->value("port")), 4000);
    EXPECT_EQ(wholeNumber(written->value("adminPort")), 4001);
    EXPECT_EQ(written->value("host").toString(), "127.0.0.1");
}

// Decoding is all or nothing: one bad byte discards the readable words around it too, instead of
// putting replacement characters between them.
TEST(LauncherOutput, InvalidUtf8GivesTheEmptyText)
{
    EXPECT_EQ(launcherOutputText("De beheerpoort is al in gebruik.\n"),
              "De beheerpoort is al in gebruik.\n");
    // C3 A9 is the two-byte UTF-8 form of é, so bytes outside ASCII are fine as long as the
    // sequence is complete.
    EXPECT_EQ(launcherOutputText("Caf\xc3\xa9"), QString::fromUtf8("Café"));
    EXPECT_EQ(launcherOutputText("bad \xff\xfe bytes"), QString());
    // C3 opens a two-byte sequence and the text ends before the second byte. A cut-off character
    // counts as invalid, just like FF and FE, which occur nowhere in UTF-8.
    EXPECT_EQ(launcherOutputText("cut \xc3"), QString());
}

// A command line and everything that reading it should yield. The later fields have defaults so
// that rows name just what they need; as hidden comes last, a row that sets it must spell out all
// the fields before it.
struct CommandLineCase
{
    const char *name;
    QStringList arguments;
    CommandLine::Request request;
    // Empty when no argument is unknown, but also when the unknown argument is itself empty, as in
    // "emptyArgument". The request tells the two apart.
    const char *unknown;
    const char *platform = "";
    const char *display = "";
    // Present means that Qt's own options are still among the arguments; Taken means that Qt has
    // already removed its own. The same "-display :7" is accepted in the first state and unknown
    // in the second.
    CommandLine::QtOptions qtOptions = CommandLine::QtOptions::Present;
    bool hidden = false;
};

class CommandLineTable : public testing::TestWithParam<CommandLineCase>
{
};

// Compares every part of the reading in each row, so the defaults are checked as well: a row that
// says nothing about hidden requires it to be false.
TEST_P(CommandLineTable, ReadsWhatTheArgumentsAskFor)
{
    const CommandLine::Reading reading =
        CommandLine::read(GetParam().arguments, GetParam().qtOptions);
    EXPECT_EQ(reading.request, GetParam().request);
    EXPECT_EQ(reading.unknown, QString::fromUtf8(GetParam().unknown));
    EXPECT_EQ(reading.platform, QString::fromUtf8(GetParam().platform));
    EXPECT_EQ(reading.display, QString::fromUtf8(GetParam().display));
    EXPECT_EQ(reading.hidden, GetParam().hidden);
}

// Help wins over version, hidden and unknown arguments wherever it stands, and otherwise the first
// unknown argument is the one named. An option of Qt's that takes a value consumes the next
// argument whatever it looks like: in "-style --help" the second is a style, so the request is
// Run. What was read along the way is still reported: "strayAfterQtOptions" is Unknown but keeps
// the platform xcb.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTable,
    testing::Values(
        CommandLineCase{"none", {}, CommandLine::Request::Run, ""},
        CommandLineCase{"help", {"--help"}, CommandLine::Request::Help, ""},
        CommandLineCase{"shortHelp", {"-h"}, CommandLine::Request::Help, ""},
        CommandLineCase{"version", {"--version"}, CommandLine::Request::Version, ""},
        CommandLineCase{"shortVersion", {"-v"}, CommandLine::Request::Version, ""},
        CommandLineCase{"helpWinsOverVersion", {"-v", "--help"}, CommandLine::Request::Help, ""},
        CommandLineCase{"helpWinsOverUnknown", {"--bogus", "-h"}, CommandLine::Request::Help, ""},
        CommandLineCase{"unknownOption", {"--bogus"}, CommandLine::Request::Unknown, "--bogus"},
        // The login entry's argument: a run that keeps the window hidden.
        CommandLineCase{"hidden",
                        {"--hidden"},
                        CommandLine::Request::Run,
                        "",
                        "",
                        "",
                        CommandLine::QtOptions::Present,
                        true},
        CommandLineCase{"hiddenAfterQtOptions",
                        {"-platform", "xcb", "--hidden"},
                        CommandLine::Request::Run,
                        "",
                        "xcb",
                        "",
                        CommandLine::QtOptions::Present,
                        true},
        CommandLineCase{"helpWinsOverHidden",
                        {"--hidden", "--help"},
                        CommandLine::Request::Help,
                        "",
                        "",
                        "",
                        CommandLine::QtOptions::Present,
                        true},
        CommandLineCase{"hiddenHasOneForm", {"-hidden"}, CommandLine::Request::Unknown, "-hidden"},
        CommandLineCase{
            "hiddenTakesNoValue", {"--hidden=yes"}, CommandLine::Request::Unknown, "--hidden=yes"},
        CommandLineCase{
            "firstUnknownIsNamed", {"-x", "stray"}, CommandLine::Request::Unknown, "-x"},
        CommandLineCase{"strayArgument", {"stray"}, CommandLine::Request::Unknown, "stray"},
        CommandLineCase{"emptyArgument", {""}, CommandLine::Request::Unknown, ""},
        CommandLineCase{"caseMatters", {"--HELP"}, CommandLine::Request::Unknown, "--HELP"},
        CommandLineCase{
            "noValueForms", {"--help=yes"}, CommandLine::Request::Unknown, "--help=yes"},
        // Qt's own options, read before Qt takes them: accepted with their values.
        CommandLineCase{
            "qtPlatform", {"-platform", "offscreen"}, CommandLine::Request::Run, "", "offscreen"},
        CommandLineCase{"qtOptionsOfEveryKind",
                        {"--platform", "xcb:fontengine=freetype", "-reverse", "-style=Fusion",
                         "-qwindowtitle", "A title", "--session", "s1", "-display", ":7", "-name",
                         "velkora", "-qmljsdebugger=port:1"},
                        CommandLine::Request::Run,
                        "",
                        "xcb:fontengine=freetype",
                        ":7"},
        CommandLineCase{"qtValueIsNeverOurs", {"-style", "--help"}, CommandLine::Request::Run, ""},
        CommandLineCase{
            "qtValueIsNeverUnknown", {"-qwindowtitle", "stray"}, CommandLine::Request::Run, ""},
        CommandLineCase{
            "qtOptionWithoutItsValue", {"-platform"}, CommandLine::Request::Unknown, "-platform"},
        CommandLineCase{"qtOptionInAFormQtRefuses",
                        {"-platform=xcb"},
                        CommandLine::Request::Unknown,
                        "-platform=xcb"},
        CommandLineCase{"strayAfterQtOptions",
                        {"-platform", "xcb", "stray"},
                        CommandLine::Request::Unknown,
                        "stray",
                        "xcb"},
        CommandLineCase{
            "helpAmongQtOptions", {"-reverse", "--help", "bogus"}, CommandLine::Request::Help, ""},
        // Once Qt has taken its options, one it left is not ours.
        CommandLineCase{"leftByQt",
                        {"-display", ":7"},
                        CommandLine::Request::Unknown,
                        "-display",
                        "",
                        "",
                        CommandLine::QtOptions::Taken}),
    [](const testing::TestParamInfo<CommandLineCase> &testCase) {
        return std::string(testCase.param.name);
    });

// Which display must open before Qt tries it: only X11 for certain (Qt aborts when it cannot
// open that one); a list of platforms or Wayland is Qt's to decide.
TEST(CommandLine, TheDisplayToTryFirst)
{
    using enum CommandLine::DisplayCheck;
    struct Case
    {
        const char *name;
        QStringList arguments;
        // Three texts, in the order the rows use them: the platform, the X11 display and the
        // Wayland display. An empty text means that it is not set.
        CommandLine::DisplayEnvironment environment;
        CommandLine::DisplayCheck check;
        const char *display;
    };
    // An argument beats the environment, for the platform and the display alike. With no platform
    // named, a Wayland display means no check, an X11 display is opened, and neither gives
    // Missing. What follows the colon in "xcb:nograb" does not affect the choice.
    // "xcbWithoutDisplay" still asks for X11 to be opened, with an empty name, because the
    // platform was named outright.
    const Case cases[] = {
        {"x11ByDefault", {}, {"", ":0", ""}, OpenX11, ":0"},
        {"nothingAtAll", {}, {"", "", ""}, Missing, ""},
        {"wayland", {}, {"", "", "wayland-0"}, None, ""},
        {"waylandBesideX11", {}, {"", ":0", "wayland-0"}, None, ""},
        {"xcbWithoutDisplay", {}, {"xcb", "", ""}, OpenX11, ""},
        {"xcbWithOptions", {}, {"xcb:nograb", ":1", ""}, OpenX11, ":1"},
        {"offscreen", {}, {"offscreen", "", ""}, None, ""},
        {"aListFallsBack", {}, {"xcb;offscreen", ":1", ""}, None, ""},
        {"theArgumentWins", {"-platform", "offscreen"}, {"xcb", ":1", ""}, None, ""},
        {"xcbByArgument", {"-platform", "xcb"}, {"offscreen", ":1", ""}, OpenX11, ":1"},
        {"displayByArgument", {"-display", ":5"}, {"", "", ""}, OpenX11, ":5"},
        {"displayArgumentWins", {"-display", ":5"}, {"xcb", ":1", ""}, OpenX11, ":5"},
    };
    for (const Case &c : cases) {
        // The arguments pass through the real reader first, so these rows also cover how the
        // platform and display it found are carried into the decision.
        const CommandLine::Display display =
            CommandLine::displayToCheck(CommandLine::read(c.arguments), c.environment);
        EXPECT_EQ(display.check, c.check) << c.name;
        EXPECT_EQ(display.name, QString::fromUtf8(c.display)) << c.name;
    }
}

// The argument is repeated in a message, so its control characters must not break that message
// into several lines. The lookup passed in returns its source unchanged, which keeps the expected
// text independent of any translation.
TEST(CommandLine, AnUnknownArgumentIsNamedOnOneLine)
{
    const QString text = CommandLine::unknownText([](const QString &source) { return source; },
                                                  QStringLiteral("--a\nb\rc\td"));
    // One newline in total, and the next line requires it to be at the end, so none can remain
    // inside the text. The line feed, carriage return and tab each become a question mark:
    // "--a\nb\rc\td" is shown as --a?b?c?d.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("--a?b?c?d"))) << qPrintable(text);
    // The version is joined to its neighbours as adjacent string literals, so VELKORA_VERSION must
    // be defined as a quoted string.
    EXPECT_EQ(CommandLine::versionText(), QStringLiteral("Velkora " VELKORA_VERSION "\n"));
    // A display name gets the same treatment as an argument: the newline in ":1\nx" becomes a
    // question mark.
    const QString display = CommandLine::displayNotOpenedText(
        [](const QString &source) { return source; }, QStringLiteral(":1\nx"));
    EXPECT_EQ(display.count(QLatin1Char('\n')), 1) << qPrintable(display);
    EXPECT_TRUE(display.contains(QStringLiteral("“:1?x”"))) << qPrintable(display);
}

// The bytes received so far, the decision on them, and how many more bytes are worth reading.
struct ShowRequestCase
{
    const char *name;
    QByteArray received;
    ShowRequest::Decision decision;
    qsizetype wanted;
};

class ShowRequests : public testing::TestWithParam<ShowRequestCase>
{
};

// The decision and the number of bytes wanted must agree: while waiting, it is what the request
// still lacks, and once decided it is 0, so a reader using it as its limit stops there.
TEST_P(ShowRequests, OnlyTheWholeRequestShowsAndNothingIsReadPastIt)
{
    const ShowRequestCase &c = GetParam();
    EXPECT_EQ(ShowRequest::decide(c.received), c.decision);
    EXPECT_EQ(ShowRequest::wanted(c.received), c.wanted);
}

using Decision = ShowRequest::Decision;

// The request is the five bytes "show\n", so nothing received wants 5, "sh" wants 3 and "show"
// wants 1. A wrong byte is refused at once, without waiting for five, and a second request after
// the first makes the whole input ignored. The NUL row gives its length explicitly, because a
// plain literal would be cut to "sh" and count as a beginning.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ShowRequests,
    testing::Values(ShowRequestCase{"nothingYet", "", Decision::Wait, 5},
                    ShowRequestCase{"aBeginning", "sh", Decision::Wait, 3},
                    ShowRequestCase{"allButTheEnd", "show", Decision::Wait, 1},
                    ShowRequestCase{"whole", "show\n", Decision::Show, 0},
                    ShowRequestCase{"somethingAfter", "show\nshow\n", Decision::Ignore, 0},
                    ShowRequestCase{"otherCase", "SHOW\n", Decision::Ignore, 0},
                    ShowRequestCase{"otherEnd", "show\r", Decision::Ignore, 0},
                    ShowRequestCase{"wrongFirstByte", "x", Decision::Ignore, 0},
                    ShowRequestCase{"aNulByte", QByteArray("sh\0w\n", 5), Decision::Ignore, 0},
                    ShowRequestCase{"aLongWrite", QByteArray(1 << 20, 'x'), Decision::Ignore, 0}),
    [](const testing::TestParamInfo<ShowRequestCase> &testCase) {
        return std::string(testCase.param.name);
    });

// The answer must match completely, newline included: "shown" alone may be a part of it that
// arrived early, and the request "show\n" must not pass for its own answer.
TEST(ShowRequests, TheAnswerIsKnownOnlyWhole)
{
    EXPECT_TRUE(ShowRequest::isAnswered("shown\n"));
    EXPECT_FALSE(ShowRequest::isAnswered("shown"));
    EXPECT_FALSE(ShowRequest::isAnswered(""));
    EXPECT_FALSE(ShowRequest::isAnswered("show\n"));
}

// A message keeps its source texts and values: each showing looks the texts up anew and fills
// the values in, in one pass, whatever the values hold.
TEST(Message, IsLookedUpAnewAndFilledInOnce)
{
    // The second value looks like two placeholders on purpose, to show that values are inserted as
    // they are and not searched again.
    Message message(QStringLiteral("Poort %1 is in gebruik door %2 (pid %3)."),
                    {QStringLiteral("3210"), QStringLiteral("%3%1"), QStringLiteral("7")});
    message += Message(QStringLiteral("Tweede regel"));
    // Adding an empty message adds no line, which is why the count below is 2 and the text has no
    // newline at its end.
    message += Message(QString());
    const auto dutch = [](const QString &source) { return source; };
    // Stands in for another language whose sentence puts the values in a different order, with the
    // third one first.
    const auto other = [](const QString &source) {
        return source == QLatin1String("Tweede regel") ? QStringLiteral("Second line")
                                                       : QStringLiteral("%3 holds %1 (%2)");
    };
    // The value %3%1 survives untouched. Filling in %1, %2 and %3 one after another would replace
    // the %3 that the second value brought in with 7.
    EXPECT_EQ(message.text(dutch),
              QStringLiteral("Poort 3210 is in gebruik door %3%1 (pid 7).\nTweede regel"));
    // The same message gives a different text with another lookup, so it cannot hold on to the
    // earlier result. Values follow their numbers and not their position: %3 comes first and
    // yields 7.
    EXPECT_EQ(message.text(other), QStringLiteral("7 holds 3210 (%3%1)\nSecond line"));
    EXPECT_EQ(message.lines.size(), 2);
    EXPECT_TRUE(Message(QString()).isEmpty());
    // With a single value, %2 and %9 have nothing to take and stay as written, and so does the
    // percent sign that no digit follows.
    EXPECT_EQ(fillIn(QStringLiteral("%1 %2 %9 100%"), {QStringLiteral("a")}),
              QStringLiteral("a %2 %9 100%"));
}

} // namespace
