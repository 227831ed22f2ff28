// Which service keeps the computer awake for which need, and what the window says about it.
#include "core/platform/WakeRules.h"

#include <gtest/gtest.h>

using namespace velkora;

namespace {

using enum WakeService;

// Each need tries its services in order, the ones that failed left out.
struct ServiceCase
{
    // Becomes the last part of the case's test name through the lambda at the end of the table, so
    // it must be unique there and hold only letters, digits and underscores.
    const char *name;
    WakeNeed need;
    bool mac;
    QList<WakeService> failed;
    // An empty optional means that no service is left to try for this need.
    std::optional<WakeService> next;
};

class WakeServiceOrder : public testing::TestWithParam<ServiceCase>
{
};

TEST_P(WakeServiceOrder, NextService)
{
    const ServiceCase &c = GetParam();
    EXPECT_EQ(nextWakeService(c.need, c.failed, c.mac), c.next);
}

// The rows of one need form a chain: each adds the previous answer to the failed list. Idle goes
// from Portal to ScreenSaver to X11 and then to nothing; Suspend goes from Portal to Logind and
// then to nothing. A new service in a chain changes the rows after it as well.
INSTANTIATE_TEST_SUITE_P(
    Table, WakeServiceOrder,
    testing::Values(
        ServiceCase{"SuspendPortalFirst", WakeNeed::Suspend, false, {}, Portal},
        ServiceCase{"SuspendNoPortalLogind", WakeNeed::Suspend, false, {Portal}, Logind},
        ServiceCase{
            "SuspendNeverScreenSaver", WakeNeed::Suspend, false, {Portal, Logind}, std::nullopt},
        ServiceCase{"IdlePortalFirst", WakeNeed::Idle, false, {}, Portal},
        ServiceCase{"IdleNoPortalScreenSaver", WakeNeed::Idle, false, {Portal}, ScreenSaver},
        ServiceCase{"IdleNoDesktopServiceX11", WakeNeed::Idle, false, {Portal, ScreenSaver}, X11},
        ServiceCase{
            "IdleNeverLogind", WakeNeed::Idle, false, {Portal, ScreenSaver, X11}, std::nullopt},
        ServiceCase{"MacSuspend", WakeNeed::Suspend, true, {}, Mac},
        ServiceCase{"MacIdle", WakeNeed::Idle, true, {}, Mac},
        ServiceCase{"MacFailed", WakeNeed::Idle, true, {Mac}, std::nullopt}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(WakeWishes, SettingServerAndCard)
{
    // With the first argument false both wishes are off, even with the other two true. With the
    // second false the first wish is off too; the third argument alone decides whether the idle
    // wish joins it.
    EXPECT_EQ(wakeWish(true, true, false), (WakeWish{true, false}));
    EXPECT_EQ(wakeWish(true, true, true), (WakeWish{true, true}));
    EXPECT_EQ(wakeWish(true, false, false), (WakeWish{false, false}));
    EXPECT_EQ(wakeWish(false, true, true), (WakeWish{false, false}));
}

struct LineCase
{
    const char *name;
    WakeWish wish;
    WakeHold suspend;
    WakeHold idle;
    WakeLine line;
};

class WakeLines : public testing::TestWithParam<LineCase>
{
};

TEST_P(WakeLines, Line)
{
    const LineCase &c = GetParam();
    EXPECT_EQ(wakeLine(c.wish, c.suspend, c.idle), c.line);
}

// A failed lock gives the warning only while its need is wished for. With the wish {true, true},
// Held for suspend and Failed for idle still give Warning, because one held lock does not make up
// for the other. A lock that is still pending gives no line.
INSTANTIATE_TEST_SUITE_P(
    Table, WakeLines,
    testing::Values(
        LineCase{"NothingWanted",
                 {false, false},
                 WakeHold::NotWanted,
                 WakeHold::NotWanted,
                 WakeLine::None},
        LineCase{
            "StillAsking", {true, false}, WakeHold::Pending, WakeHold::NotWanted, WakeLine::None},
        LineCase{"Held", {true, false}, WakeHold::Held, WakeHold::NotWanted, WakeLine::Awake},
        LineCase{"HeldWithCard", {true, true}, WakeHold::Held, WakeHold::Held, WakeLine::Awake},
        LineCase{"NoSuspendLock",
                 {true, false},
                 WakeHold::Failed,
                 WakeHold::NotWanted,
                 WakeLine::Warning},
        LineCase{"NoIdleLockForTheCard",
                 {true, true},
                 WakeHold::Held,
                 WakeHold::Failed,
                 WakeLine::Warning},
        // The server stopped: nothing is said, whatever a lock did last.
        LineCase{
            "ServerStopped", {false, false}, WakeHold::Failed, WakeHold::Failed, WakeLine::None}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(WakeTexts, LinesAndReason)
{
    EXPECT_TRUE(wakeLineMessage(WakeLine::None).isEmpty());
    // Hands the source text back untranslated, so the literals below are the Dutch source strings
    // themselves.
    const auto asIs = [](const QString &text) { return text; };
    EXPECT_EQ(wakeLineMessage(WakeLine::Awake).text(asIs),
              QStringLiteral("Deze computer blijft wakker zolang de server draait"));
    EXPECT_EQ(wakeLineMessage(WakeLine::Warning).text(asIs),
              QStringLiteral("Let op: deze computer kan in slaap vallen. Zet de slaapstand uit "
                             "zolang het evenement duurt."));
    // The reason names Velkora and is in the interface language.
    EXPECT_EQ(wakeReason([](const QString &text) {
                  // Translates just this one source text and answers an empty string for others,
                  // so a changed source text shows up here as a reason without its sentence.
                  return text == QStringLiteral("Deelnemers zijn verbonden met de server")
                             ? QStringLiteral("Participants are connected to the server")
                             : QString();
              }),
              QStringLiteral("Velkora: Participants are connected to the server"));
}

TEST(WakeAnswers, SignatureThatCarriesTheLock)
{
    // D-Bus type codes: an object path, a file descriptor and an unsigned 32-bit number. X11 is
    // not asked over D-Bus, so its signature is empty.
    EXPECT_EQ(wakeAnswerSignature(Portal), QStringLiteral("o"));
    EXPECT_EQ(wakeAnswerSignature(Logind), QStringLiteral("h"));
    EXPECT_EQ(wakeAnswerSignature(ScreenSaver), QStringLiteral("u"));
    EXPECT_TRUE(wakeAnswerSignature(X11).isEmpty());
    // The portal's response code: 0 is success, 1 a cancelled request, 2 any other ending. Only
    // the first may count as a held lock.
    EXPECT_TRUE(portalResponseHolds(0));
    EXPECT_FALSE(portalResponseHolds(1));
    EXPECT_FALSE(portalResponseHolds(2));
}

} // namespace
