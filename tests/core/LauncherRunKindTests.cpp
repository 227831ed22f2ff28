// A launcher run's kind: the command line made from it, and whether it stops the server.
#include "core/supervision/LauncherRun.h"
#include "core/supervision/StopWatch.h"

#include <gtest/gtest.h>

using namespace velkora;

namespace {

using velkora::LauncherRun;
using velkora::LauncherRunKind;

struct KindCase
{
    const char *name;
    LauncherRun run;
    QStringList arguments;
    bool stopsServer;
};

class LauncherRunKinds : public testing::TestWithParam<KindCase>
{
};

TEST_P(LauncherRunKinds, EachKindHasItsCommandLineAndSaysWhetherItStopsTheServer)
{
    const KindCase &c = GetParam();
    EXPECT_EQ(velkora::launcherArguments(c.run), c.arguments);
    EXPECT_EQ(velkora::launcherRunStopsServer(c.run.kind), c.stopsServer);
    StopWatch watch;
    watch.launcherRunStarted(c.run.kind);
    EXPECT_EQ(watch.ownStopSince(), c.stopsServer);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LauncherRunKinds,
    testing::Values(
        KindCase{"start", LauncherRun::start(), {"--start-only"}, false},
        KindCase{"stop", LauncherRun::stop(), {"--stop"}, true},
        // The folder is one argument, however it is spelled, and never changes the kind.
        KindCase{"import",
                 LauncherRun::importFrom("/home/anna/Velkora oud"),
                 {"--import-data", "/home/anna/Velkora oud"},
                 true},
        KindCase{"importOfAFolderNamedLikeAnOption",
                 LauncherRun::importFrom("--start-only"),
                 {"--import-data", "--start-only"},
                 true}),
    [](const testing::TestParamInfo<KindCase> &testCase) {
        return std::string(testCase.param.name);
    });

} // namespace
