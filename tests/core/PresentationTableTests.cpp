// What the window, the tray item and the status menu show, decided without building a window.
#include "StateRows.h"
#include "core/JsonValues.h"
#include "core/ui/SharePresentation.h"
#include "core/ui/StatusPresentation.h"

#include <gtest/gtest.h>

using namespace velkora;

namespace {

// Marks every text it translates, so a case shows what went through the table and what did not.
QString marked(const QString &text)
{
    // The marks tell a translated text from a raw one: marked("online") gives ‹online›, so an
    // expected string shows which pieces were handed to the translator and where one piece ends
    // and the next begins.
    return QStringLiteral("‹") + text + QStringLiteral("›");
}

// Runs JSON text through jsonObject and readConnection before statusPresentation, so a row tests
// the reading and the presentation together. The text must hold a JSON object, because the
// optional is dereferenced without a check. The defaults stand for an empty connection file and a
// server that was not found silent.
StatusPresentation shown(bool running, bool busy, const char *connection = "{}",
                         bool unresponsive = false)
{
    return statusPresentation(running, busy, readConnection(*jsonObject(connection)), marked,
                              unresponsive);
}

class StateRows : public testing::TestWithParam<StateRow>
{
};

TEST_P(StateRows, StatusLineTrayItemAndEnabledFlags)
{
    const StateRow &c = GetParam();
    // The connection is empty here, so every value checked below follows from the three flags of
    // the row alone.
    const StatusPresentation p = shown(c.running, c.busy, "{}", c.unresponsive);
    EXPECT_EQ(p.status, marked(c.status));
    EXPECT_EQ(p.statusTone, c.tone);
    EXPECT_EQ(p.itemTitle, c.title); // never translated
    // The tray item is held to the same tone as the status line, so a change that colours one
    // without the other fails.
    EXPECT_EQ(p.itemTint, c.tone);
    EXPECT_EQ(p.itemToolTip, marked(c.toolTip));
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.stop, c.stop);
    EXPECT_EQ(p.open, c.open);
    // Without a link on offer, copy is the state's alone.
    EXPECT_EQ(velkora::sharePresentation(c.running, c.busy, false, {}, -1, marked).copy, c.copy);
    EXPECT_EQ(p.network, c.network);
    EXPECT_EQ(p.internetButton, c.internetButton);
}

// Makes one test per row. GoogleTest wants the generated names to be unique and to hold only
// letters, digits and underscores, so a new row needs such a name too.
INSTANTIATE_TEST_SUITE_P(Presentation, StateRows, testing::ValuesIn(stateRows), stateRowName);

TEST(Presentation, AServerThatDoesNotAnswerIsNeitherRunningNorStopped)
{
    // A local text, because the constant of the same name is declared further down and is not yet
    // visible here.
    const char *online = R"({"internet":{"state":"online","publicUrl":"https://a.example"}})";
    // The file still says online and still has a link, but the server is not running and does not
    // answer. The link and its copy button must then disappear, and the line must say neither
    // "online" nor "server gestopt".
    const StatusPresentation p = shown(false, false, online, true);
    EXPECT_EQ(p.internetLine, "‹Internet: ›‹geen antwoord›");
    EXPECT_EQ(p.internetTone, Tone::Secondary);
    EXPECT_EQ(p.publicUrl, "");
    EXPECT_FALSE(p.internetCopy);
    // A verdict of running outweighs a late word that it did not answer.
    EXPECT_EQ(shown(true, false, online, true), shown(true, false, online, false));
}

// The first three members after the name are input; the rest is what the presentation must make of
// them. An empty publicUrl stands for no link to show.
struct InternetCase
{
    const char *name;
    bool running;
    bool busy;
    const char *connection;
    QString line;
    Tone tone;
    QString publicUrl;
    bool copy;
};

class InternetRows : public testing::TestWithParam<InternetCase>
{
};

TEST_P(InternetRows, LineToneLinkAndCopyButton)
{
    const InternetCase &c = GetParam();
    // The unresponsive flag keeps its default of false, so a stopped row reads "server gestopt"
    // and not "geen antwoord".
    const StatusPresentation p = shown(c.running, c.busy, c.connection);
    EXPECT_EQ(p.internetLine, c.line);
    EXPECT_EQ(p.internetTone, c.tone);
    EXPECT_EQ(p.publicUrl, c.publicUrl);
    EXPECT_EQ(p.internetCopy, c.copy);
}

// Shared by the stopped, running and busy rows, so their different results can come only from the
// flags and not from the file.
const char *const online = R"({"internet":{"state":"online","publicUrl":"https://a.example"}})";

// "Internet: " and the state are translated apart, then joined.
INSTANTIATE_TEST_SUITE_P(
    Presentation, InternetRows,
    testing::Values(
        InternetCase{"emptyConnectionStopped", false, false, "{}", "‹Internet: ›‹server gestopt›",
                     Tone::Secondary, "", false},
        InternetCase{"stoppedWhileTheFileSaysOnline", false, false, online,
                     "‹Internet: ›‹server gestopt›", Tone::Secondary, "", false},
        InternetCase{"runningWithoutInternet", true, false, "{}", "‹Internet: ›‹alleen lokaal›",
                     Tone::Secondary, "", false},
        InternetCase{"local", true, false, R"({"internet":{"state":"local"}})",
                     "‹Internet: ›‹alleen lokaal›", Tone::Secondary, "", false},
        InternetCase{"connectingWithALink", true, false,
                     R"({"internet":{"state":"connecting","publicUrl":"https://a.example"}})",
                     "‹Internet: ›‹verbinden…›", Tone::Secondary, "https://a.example", true},
        InternetCase{"online", true, false, online, "‹Internet: ›‹online›", Tone::Green,
                     "https://a.example", true},
        InternetCase{"onlineWhileBusyKeepsItsCopyButton", true, true, online,
                     "‹Internet: ›‹online›", Tone::Green, "https://a.example", true},
        InternetCase{"error", true, false, R"({"internet":{"state":"error"}})",
                     "‹Internet: ›‹niet verbonden›", Tone::Secondary, "", false},
        InternetCase{"unknownStateUntranslated", true, false, R"({"internet":{"state":"paused"}})",
                     "‹Internet: ›paused", Tone::Secondary, "", false},
        InternetCase{"onlineInOtherCaseIsAnotherState", true, false,
                     R"({"internet":{"state":"Online"}})", "‹Internet: ›Online", Tone::Secondary,
                     "", false},
        InternetCase{"stateNotTextIsLocal", true, false, R"({"internet":{"state":1}})",
                     "‹Internet: ›‹alleen lokaal›", Tone::Secondary, "", false},
        InternetCase{"emptyPublicUrlHasNoCopyButton", true, false,
                     R"({"internet":{"state":"online","publicUrl":""}})", "‹Internet: ›‹online›",
                     Tone::Green, "", false}),
    [](const testing::TestParamInfo<InternetCase> &testCase) {
        // The name generator has to return a std::string, hence the conversion from the literal.
        return std::string(testCase.param.name);
    });

struct PortCase
{
    const char *name;
    bool running;
    const char *connection;
    // The expected port is text, as a field shows it, without digit grouping: 1234567 becomes
    // "1234567". An empty optional means that there is no live value to put in the field.
    std::optional<QString> port;
    std::optional<QString> adminPort;
};

class LivePortRows : public testing::TestWithParam<PortCase>
{
};

TEST_P(LivePortRows, OnlyWholeNumbersWhileRunningReachTheFields)
{
    const PortCase &c = GetParam();
    // The two ports are judged apart: with {"port":4000.5,"adminPort":4001} the first gives
    // nothing and the second still gives "4001". A stopped server gives neither, even when the
    // file holds good numbers.
    const StatusPresentation p = shown(c.running, false, c.connection);
    EXPECT_EQ(p.livePort, c.port);
    EXPECT_EQ(p.liveAdminPort, c.adminPort);
}

INSTANTIATE_TEST_SUITE_P(
    Presentation, LivePortRows,
    testing::Values(
        PortCase{"running", true, R"({"port":4000,"adminPort":4001})", "4000", "4001"},
        PortCase{"stoppedKeepsTheFields", false, R"({"port":4000,"adminPort":4001})", std::nullopt,
                 std::nullopt},
        PortCase{"fraction", true, R"({"port":4000.5,"adminPort":4001})", std::nullopt, "4001"},
        PortCase{"text", true, R"({"port":"4000","adminPort":4001})", std::nullopt, "4001"},
        PortCase{"negativeWithoutGrouping", true, R"({"port":-1,"adminPort":1234567})", "-1",
                 "1234567"},
        PortCase{"missing", true, "{}", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<PortCase> &testCase) {
        return std::string(testCase.param.name);
    });

TEST(Presentation, ProductionNameStaysWhileStoppedAndIsNeverTranslated)
{
    // The marks would show up in productionName if it went through the translator, so comparing
    // with the bare name also proves that it was not translated.
    const char *const named = R"({"production":{"name":"Zomerconcert"}})";
    for (const bool running : {false, true})
        for (const bool busy : {false, true})
            EXPECT_EQ(shown(running, busy, named).productionName, "Zomerconcert");
    // A name of another type is no name: the number 7 gives an empty text, not "7". The next line
    // does the same for a production that is a text instead of an object.
    EXPECT_EQ(shown(true, false, R"({"production":{"name":7}})").productionName, "");
    EXPECT_EQ(shown(true, false, R"({"production":"Zomerconcert"})").productionName, "");
}

// Outside text is passed on as it stands; the labels show it as plain text.
TEST(Presentation, TextsFromTheServerAreNotTranslatedOrChanged)
{
    // The state is none of the known words, so it is shown as received. Only the label "Internet:
    // " carries marks in the expected line, and the tags are neither removed nor escaped at this
    // stage.
    const StatusPresentation p = shown(
        true, false,
        R"({"production":{"name":"<b>Zomer</b>"},"internet":{"state":"<img src=x>","publicUrl":"https://a.example/<i>"}})");
    EXPECT_EQ(p.productionName, "<b>Zomer</b>");
    EXPECT_EQ(p.internetLine, "‹Internet: ›<img src=x>");
    EXPECT_EQ(p.publicUrl, "https://a.example/<i>");
}

} // namespace
