// A launched controller over a temporary data folder and a recording runtime, for tests.
#pragma once

#include "RecordingRuntime.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace testing_support {

class LaunchedController : public testing::Test
{
  protected:
    // Launches as the program does and waits for the first poll to end.
    void SetUp() override
    {
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return !app->checking; }));
    }

    TemporaryDataDirectory data;
    RecordingRuntime runtime;
    TestController app{runtime.root()};
};

} // namespace testing_support
